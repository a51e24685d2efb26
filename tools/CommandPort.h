#pragma once

// CommandPort: the serial port a uwbctl command talks through. With --port it opens that device;
// with --simulate it first starts the command's emulator in this process, on a pseudo-terminal,
// and opens that. The port is set up with --baud and --timeout.
//
// Failures: the constructor throws CommandFailure with kWrongUsage when neither --port nor
// --simulate was given and with kPortFailed when the port cannot be opened: the path is no
// character device (refused before it is opened), another process holds it (named when the system
// tells which), or the system refused it (the message gives the reason and, for a permission
// error, the owning group).
//
// Every exchange of a command with the device must end within kExchangeTimeouts read time-outs
// in all (see BoundedPort.h); a listener lifts that bound with unbound() once its set-up is done.
//
// Threads: built and destroyed on the main thread. The emulator serves on its own thread; the
// destructor releases the port before it stops the emulator; build
// drivers after the session so that they go first. lost() may be asked from any thread.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <devsim/PtyDevice.h>
#include <portlink/ISerial.h>
#include <portlink/Serial.h>

#include "BoundedPort.h"
#include "CommandFailure.h"
#include "GlobalOptions.h"

namespace velmora::uwbctl {

using EmulatorFactory = std::function<std::unique_ptr<devsim::PtyDevice>()>;

class CommandPort {
public:
    CommandPort(GlobalOptions const& options, EmulatorFactory const& make_emulator);
    ~CommandPort();

    CommandPort(CommandPort const&) = delete;
    CommandPort& operator=(CommandPort const&) = delete;

    // A command's exchanges end after this many read time-outs in all.
    static constexpr int kExchangeTimeouts = 10;

    std::shared_ptr<BoundedPort> port() const { return port_; }
    // The device path, for messages.
    std::string const& portName() const { return port_name_; }

    // Drops the session's handle of the port (closing it when no driver holds it any more) and
    // stops the emulator.
    void close();

    // Lets reads wait for ever again (a listener reads until it is stopped).
    void unbound() { port_->bound(std::nullopt); }
    // Bounds the next exchange again, as after opening.
    void rebound();

    // The read time-out in force.
    std::chrono::milliseconds readTimeout() const { return timeout_; }
    // Closes the port and opens it again with another read time-out; throws as the constructor.
    void reopenWithTimeout(std::chrono::milliseconds timeout);

    // True once the device went away under the open port (unplugged, hung up).
    bool lost() const { return serial_->deviceLost(); }
    // Closes the port of a lost device at once, so that a re-plugged adapter finds its name free.
    void shut();
    // Makes one quiet attempt to open the port again (closing it first if needed).
    bool tryReopen();

    // The failure of an exchange: exit status 1, the port and `what` failed, and the reason
    // when the device kept sending data that was no answer.
    CommandFailure deviceFailure(std::string const& what) const;

private:
    // --record: the tap between the open port and the drivers (exit status 2 when the file
    // cannot be made). The replay takes the start of the capture for the port's opening.
    static std::shared_ptr<portlink::ISerial> startRecording(
        std::shared_ptr<portlink::ISerial> serial, GlobalOptions const& options);

    // errno of the failed open, 0 when the port opened.
    int openQuietly();
    CommandFailure openFailure(int error) const;

    bool verbose_;
    unsigned int baud_;
    std::chrono::milliseconds timeout_;
    std::unique_ptr<devsim::PtyDevice> emulator_;
    std::string port_name_;
    std::shared_ptr<portlink::Serial> serial_;
    std::shared_ptr<BoundedPort> port_;
};

}  // namespace velmora::uwbctl
