#include "CommandPort.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include <portlink/RecordingSerial.h>
#include <serialports/PortHolder.h>
#include <serialports/WholeLinePort.h>

#include "CommandFailure.h"
#include "Logging.h"
#include "PortOpenFailure.h"
#include "StopSignals.h"

namespace velmora::uwbctl {

CommandPort::CommandPort(GlobalOptions const& options, EmulatorFactory const& make_emulator)
    : verbose_(options.verbose),
      baud_(options.baud),
      timeout_(std::chrono::milliseconds(options.timeout_ms)) {
    if (options.simulate) {
        emulator_ = make_emulator();
        // The emulator's thread must never take Ctrl-C meant for a listen loop.
        StopSignals const keep_signals_from_emulator;
        emulator_->start();
        port_name_ = emulator_->devicePath();
    } else if (!options.port.empty()) {
        port_name_ = options.port;
        if (existsButIsNoDevice(port_name_)) {
            throw CommandFailure(kPortFailed, port_name_ + " is not a serial device");
        }
    } else {
        throw CommandFailure(kWrongUsage, "no device: give --port PATH or --simulate");
    }

    serial_ = std::make_shared<portlink::Serial>(port_name_);
    serial_->setBaudrate(baud_);
    serial_->setTimeout(timeout_);
    if (int const error = openQuietly(); error != 0) {
        close();
        throw openFailure(error);
    }
    std::shared_ptr<portlink::ISerial> const raw = options.record.empty()
                                                       ? std::shared_ptr<portlink::ISerial>(serial_)
                                                       : startRecording(serial_, options);
    port_ = std::make_shared<BoundedPort>(std::make_shared<WholeLinePort>(raw));
    rebound();
}

int CommandPort::openQuietly() {
    std::optional<SilencedLog> quiet;
    if (!verbose_) {
        quiet.emplace();
    }
    return serial_->open() ? 0 : serial_->openError();
}

CommandFailure CommandPort::openFailure(int error) const {
    if (error == EBUSY) {
        return CommandFailure(kPortFailed,
                              "cannot open " + port_name_ + ": " + describeBusyPort(port_name_));
    }
    if (error == EINVAL) {
        return CommandFailure(kPortFailed, "cannot open " + port_name_ + " at " +
                                               std::to_string(baud_) +
                                               " baud: the port supports 9600, 19200, 38400, "
                                               "57600 and 115200 baud");
    }
    return CommandFailure(kPortFailed, describeOpenFailure(port_name_, error));
}

void CommandPort::rebound() {
    port_->bound(timeout_ * kExchangeTimeouts);
}

void CommandPort::reopenWithTimeout(std::chrono::milliseconds timeout) {
    if (serial_->isOpen()) {
        serial_->close();
    }
    timeout_ = timeout;
    serial_->setTimeout(timeout_);
    if (int const error = openQuietly(); error != 0) {
        throw openFailure(error);
    }
}

void CommandPort::shut() {
    if (serial_->isOpen()) {
        serial_->close();
    }
}

bool CommandPort::tryReopen() {
    shut();
    if (!emulator_ && existsButIsNoDevice(port_name_)) {
        return false;
    }
    return openQuietly() == 0;
}

std::shared_ptr<portlink::ISerial> CommandPort::startRecording(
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

CommandFailure CommandPort::deviceFailure(std::string const& what) const {
    std::string line = port_name_ + ": " + what;
    if (port_ && port_->exhausted()) {
        line += " (it kept sending data that is no answer)";
    }
    return CommandFailure(kDeviceFailed, line);
}

CommandPort::~CommandPort() {
    close();
}

void CommandPort::close() {
    // The port closes with its last handle (an explicit close() would make its destructor warn).
    // A port that is closed already (never opened, or its device lost) would warn all the same.
    std::optional<SilencedLog> quiet;
    if (serial_ && !serial_->isOpen()) {
        quiet.emplace();
    }
    port_.reset();
    serial_.reset();
    if (emulator_) {
        emulator_->stop();
    }
}

}  // namespace velmora::uwbctl
