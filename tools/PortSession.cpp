/*
 * Opens the serial port for a command and stacks wrappers on it: the real port, then a recorder
 * when --record is given, then a BoundedPort that limits the time of exchanges. With --simulate
 * the emulator is started first, and its path is opened like a real device's. Drivers share the
 * outermost handle through port(). close() drops the session's handle before it stops the
 * emulator, and the destructor goes through it too.
 */
#include "PortSession.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include <portlink/RecordingSerial.h>

#include "CommandFailure.h"
#include "Logging.h"
#include "PortOpenFailure.h"
#include "StopSignals.h"

namespace velmora::uwbctl {

PortSession::PortSession(GlobalOptions const& options, EmulatorFactory const& make_emulator) {
    if (options.simulate) {
        emulator_ = make_emulator();
        // The emulator's thread must never take Ctrl-C meant for a listen loop.
        StopSignals const keep_signals_from_emulator;
        emulator_->start();
        port_name_ = emulator_->devicePath();
    } else if (!options.port.empty()) {
        port_name_ = options.port;
    } else {
        throw CommandFailure(kWrongUsage, "no device: give --port PATH or --simulate");
    }

    auto serial = std::make_shared<portlink::Serial>(port_name_);
    serial->setBaudrate(options.baud);
    serial->setTimeout(std::chrono::milliseconds(options.timeout_ms));
    int error = 0;
    {
        // The optional lets --verbose keep the port's own lines; the enclosing braces end the
        // silence before a failure is thrown.
        std::optional<SilencedLog> quiet;
        if (!options.verbose) {
            quiet.emplace();
        }
        if (!serial->open()) {
            error = serial->openError();
            serial.reset();  // before the log is back: it warns that it was never open
        }
    }
    if (!serial) {
        // EINVAL is taken as a baud rate the port does not accept, so the message names the rates
        // instead of the bare system text.
        if (error == EINVAL) {
            throw CommandFailure(kPortFailed, "cannot open " + port_name_ + " at " +
                                                  std::to_string(options.baud) +
                                                  " baud: the port supports 9600, 19200, 38400, "
                                                  "57600 and 115200 baud");
        }
        throw CommandFailure(kPortFailed, describeOpenFailure(port_name_, error));
    }
    port_ = std::make_shared<BoundedPort>(options.record.empty() ? serial
                                                                 : startRecording(serial, options));
    // A bound for the exchanges together, not for a single read: a time-out of 200 ms gives 2000
    // ms in all.
    port_->bound(std::chrono::milliseconds(options.timeout_ms) * kExchangeTimeouts);
}

std::shared_ptr<portlink::ISerial> PortSession::startRecording(
    std::shared_ptr<portlink::ISerial> serial, GlobalOptions const& options) {
    portlink::CaptureLine line;
    line.baud = options.baud;
    auto recording = std::make_shared<portlink::RecordingSerial>(std::move(serial), line);
    portlink::RecordingOptions record;
    record.device = options.device_kind;
    if (!recording->startRecording(options.record, record)) {
        throw CommandFailure(kWrongUsage,
                             "cannot record to " + options.record + ": " + std::strerror(errno));
    }
    return recording;
}

CommandFailure PortSession::deviceFailure(std::string const& what) const {
    std::string line = port_name_ + ": " + what;
    // port_ is null after close(), so the failure can still be built then, without the added
    // reason.
    if (port_ && port_->exhausted()) {
        line += " (it kept sending data that is no answer)";
    }
    return CommandFailure(kDeviceFailed, line);
}

PortSession::~PortSession() {
    close();
}

void PortSession::close() {
    // The port closes with its last handle (an explicit close() would make its destructor warn).
    port_.reset();
    if (emulator_) {
        emulator_->stop();
    }
}

}  // namespace velmora::uwbctl
