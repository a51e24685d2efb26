#pragma once

// CommandPort: the device port a uwbctl command talks through (see devices/DevicePort.h). With
// --port it opens that device; with --simulate it first starts the emulator of the command's
// group in this process, on a pseudo-terminal, and opens that. The port is set up with --baud and
// --timeout, recorded with --record.
//
// Failures: the constructor throws CommandFailure with kWrongUsage when neither --port nor
// --simulate was given or the capture file cannot be made, and with kPortFailed when the port
// cannot be opened (the one message of devices/OpenFailure.h).
//
// Every exchange of a command with the device must end within kExchangeTimeouts read time-outs
// in all (see BoundedPort.h); a listener lifts that bound with unbound() once its set-up is done.
//
// Threads: built and destroyed on the main thread. The emulator serves on its own thread; the
// destructor releases the port before it stops the emulator; build drivers after the
// CommandPort so that they go first. lost() may be asked from any thread.

#include <chrono>
#include <memory>
#include <string>

#include <devices/DevicePort.h>
#include <devices/Emulators.h>
#include <devsim/PtyDevice.h>

#include <tools/BoundedPort.h>
#include <tools/CommandFailure.h>
#include <tools/GlobalOptions.h>

namespace velmora::uwbctl {

class CommandPort {
public:
    CommandPort(GlobalOptions const& options, devices::EmulatorOptions const& emulator = {});
    ~CommandPort();

    CommandPort(CommandPort const&) = delete;
    CommandPort& operator=(CommandPort const&) = delete;

    // A command's exchanges end after this many read time-outs in all.
    static constexpr int kExchangeTimeouts = 10;

    // The layers the drivers are built on, one per kind of device.
    std::shared_ptr<devices::WholeLinePort> const& rtlsPort() const { return port_->rtlsPort(); }
    std::shared_ptr<devices::BeaconAnswerPort> const& beaconPort() const {
        return port_->beaconPort();
    }
    std::shared_ptr<portlink::ForwardingPort> const& remotePort() const {
        return port_->remotePort();
    }
    // The device path, for messages.
    std::string const& portName() const { return path_; }
    // Up to the last 64 bytes read, oldest first, for guessing what a device sends.
    std::string const& recentBytes() const { return bound_->recentBytes(); }

    // Releases the port (closing it when no driver holds it any more) and stops the emulator.
    void close();

    // Lets reads wait for ever again (a listener reads until it is stopped).
    void unbound() { bound_->bound(std::nullopt); }
    // Bounds the next exchange again, as after opening.
    void rebound();

    // The read time-out in force.
    std::chrono::milliseconds readTimeout() const { return timeout_; }
    // Closes the port and opens it again with another read time-out; throws as the constructor.
    void reopenWithTimeout(std::chrono::milliseconds timeout);

    // True once the device went away under the open port (unplugged, hung up, replaced).
    bool lost() const { return port_->lost(); }
    // Closes the port of a lost device at once, so that a re-plugged adapter finds its name free.
    void shut() { port_->close(); }
    // Makes one quiet attempt to open the port again (closing it first if needed).
    bool tryReopen();

    // The failure of an exchange: exit status 1, the port and `what` failed, and the reason
    // when the device kept sending data that was no answer.
    CommandFailure deviceFailure(std::string const& what) const;

private:
    void startRecording(GlobalOptions const& options);
    // The failure of the open, nothing when the port opened; the port's own log is quiet
    // unless --verbose.
    std::optional<devices::OpenFailure> openQuietly();

    bool verbose_;
    std::string path_;
    std::chrono::milliseconds timeout_;
    std::unique_ptr<devsim::PtyDevice> emulator_;
    std::shared_ptr<BoundedPort> bound_;
    std::unique_ptr<devices::DevicePort> port_;
};

}  // namespace velmora::uwbctl
