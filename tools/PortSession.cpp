#include "PortSession.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "CommandFailure.h"
#include "PortOpenFailure.h"
#include "StopSignals.h"

namespace velmora::uwbctl {

namespace {

// The errno of opening `path` the way the port does, or 0 when it opens.
int openError(std::string const& path) {
    int const fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return errno;
    }
    ::close(fd);
    return 0;
}

}  // namespace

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

    // Tried first on its own so that the message carries the system's reason: the port's open()
    // only logs it.
    if (int const error = openError(port_name_); error != 0) {
        throw CommandFailure(kPortFailed, describeOpenFailure(port_name_, error));
    }
    auto serial = std::make_shared<portlink::Serial>(port_name_);
    serial->setBaudrate(options.baud);
    serial->setTimeout(std::chrono::milliseconds(options.timeout_ms));
    if (!serial->open()) {
        throw CommandFailure(kPortFailed, "cannot set up " + port_name_ + " as a serial line at " +
                                              std::to_string(options.baud) +
                                              " baud (not a terminal, or the speed is refused)");
    }
    port_ = std::make_shared<BoundedPort>(serial);
    port_->bound(std::chrono::milliseconds(options.timeout_ms) * kExchangeTimeouts);
}

CommandFailure PortSession::deviceFailure(std::string const& what) const {
    std::string line = port_name_ + ": " + what;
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
