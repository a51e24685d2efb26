/*
 * Builds the port stack for one command: it picks a device path, given or from an emulator started
 * here, opens it with a BoundedPort in the stack, starts the capture if asked and sets the
 * deadline for the exchange. Later methods reopen the same path or renew that deadline. Failures
 * during construction leave as a CommandFailure, and close() takes everything down, port before
 * emulator.
 */
#include <tools/CommandPort.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <tools/Logging.h>
#include <tools/StopSignals.h>

namespace velmora::uwbctl {

namespace {

// Kinds other than beacon and remote count as RTLS, and a role other than exactly "anchor", the
// empty one included, gives a tracker.
devices::SimulatedDevice simulatedDeviceOf(GlobalOptions const& options) {
    if (options.device_kind == "beacon") {
        return devices::SimulatedDevice::MasterBeacon;
    }
    if (options.device_kind == "remote") {
        return devices::SimulatedDevice::RemoteControl;
    }
    return options.simulated_role == "anchor" ? devices::SimulatedDevice::RtlsAnchor
                                              : devices::SimulatedDevice::RtlsTracker;
}

// The open failure's one message; a device that uwbd holds is reached through uwbd.
std::string failureMessage(devices::OpenFailure const& failure) {
    std::string message = failure.message();
    if (failure.holder && failure.holder->program == "uwbd") {
        message +=
            "; uwbd serves this device: run the command through it with "
            "'uwbctl --uwbd --device NAME ...' (uwbctl --uwbd ports lists the names)";
    }
    return message;
}

}  // namespace

CommandPort::CommandPort(GlobalOptions const& options, devices::EmulatorOptions const& emulator)
    : verbose_(options.verbose), timeout_(std::chrono::milliseconds(options.timeout_ms)) {
    devices::DevicePortOptions port;
    if (options.simulate) {
        emulator_ = devices::makeEmulator(simulatedDeviceOf(options), emulator);
        // The emulator's thread must never take Ctrl-C meant for a listen loop.
        StopSignals const keep_signals_from_emulator;
        emulator_->start();
        port.path = emulator_->devicePath();
    } else if (!options.port.empty()) {
        port.path = options.port;
    } else {
        throw CommandFailure(kWrongUsage, "no device: give --port PATH or --simulate");
    }
    port.line.baud = options.baud;
    port.timeout = timeout_;
    port.record = !options.record.empty();
    // bound_ shares the layer with the stack, so rebound() and recentBytes() act on the very
    // object the reads go through. This must have run before the rebound() at the end of the
    // constructor.
    port.program_layer = [this](std::shared_ptr<portlink::ForwardingPort> const& below) {
        bound_ = std::make_shared<BoundedPort>(below);
        return bound_;
    };
    // Copied now, because the next line moves port away.
    path_ = port.path;
    port_ = std::make_unique<devices::DevicePort>(std::move(port));
    if (auto const failure = openQuietly()) {
        // A constructor that throws gets no destructor call, so the port and the emulator are
        // taken down here.
        close();
        throw CommandFailure(kPortFailed, failureMessage(*failure));
    }
    if (port_->recording() != nullptr) {
        startRecording(options);
    }
    rebound();
}

std::optional<devices::OpenFailure> CommandPort::openQuietly() {
    std::optional<SilencedLog> quiet;
    if (!verbose_) {
        quiet.emplace();
    }
    return port_->open();
}

void CommandPort::rebound() {
    // Counted from now and shared by the reads that follow: with the default 1000 ms, the whole
    // exchange gets 10 x 1000 ms = 10 s, not each read.
    bound_->bound(timeout_ * kExchangeTimeouts);
}

// The running deadline stays as it was; rebound() is what computes one from the new time-out.
void CommandPort::reopenWithTimeout(std::chrono::milliseconds timeout) {
    port_->close();
    timeout_ = timeout;
    port_->setTimeout(timeout_);
    if (auto const failure = openQuietly()) {
        throw CommandFailure(kPortFailed, failureMessage(*failure));
    }
}

bool CommandPort::tryReopen() {
    port_->close();
    return !openQuietly().has_value();
}

void CommandPort::startRecording(GlobalOptions const& options) {
    portlink::RecordingOptions record;
    record.device = options.device_kind;
    if (!port_->recording()->startRecording(options.record, record)) {
        // Saved first, since close() may change errno.
        int const error = errno;
        close();
        throw CommandFailure(kWrongUsage,
                             "cannot record to " + options.record + ": " + std::strerror(error));
    }
}

CommandFailure CommandPort::deviceFailure(std::string const& what) const {
    std::string line = path_ + ": " + what;
    // bound_ is null after close(); the reason is then left out.
    if (bound_ && bound_->exhausted()) {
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
    if (port_ && !port_->isOpen()) {
        quiet.emplace();
    }
    bound_.reset();
    port_.reset();
    if (emulator_) {
        emulator_->stop();
    }
}

}  // namespace velmora::uwbctl
