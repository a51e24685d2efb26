#pragma once

// PortSession: the serial port a uwbctl command talks through. With --port it opens that device;
// with --simulate it first starts the command's emulator in this process, on a pseudo-terminal,
// and opens that. The port is set up with --baud and --timeout.
//
// Failures: the constructor throws CommandFailure with kWrongUsage when neither --port nor
// --simulate was given and with kPortFailed when the port cannot be opened (the message names the
// port, the system's reason and, for a permission error, the owning group).
//
// Every exchange of a command with the device must end within kExchangeTimeouts read time-outs
// in all (see BoundedPort.h); a listener lifts that bound with unbound() once its set-up is done.
//
// Threads: built and destroyed on the main thread. The emulator serves on its own thread; the
// destructor releases the port before it stops the emulator; build
// drivers after the session so that they go first.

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

class PortSession {
public:
    PortSession(GlobalOptions const& options, EmulatorFactory const& make_emulator);
    ~PortSession();

    PortSession(PortSession const&) = delete;
    PortSession& operator=(PortSession const&) = delete;

    // A command's exchanges end after this many read time-outs in all.
    static constexpr int kExchangeTimeouts = 10;

    std::shared_ptr<portlink::ISerial> port() const { return port_; }
    // The device path, for messages.
    std::string const& portName() const { return port_name_; }

    // Drops the session's handle of the port (closing it when no driver holds it any more) and
    // stops the emulator.
    void close();

    // Lets reads wait for ever again (a listener reads until it is stopped).
    void unbound() { port_->bound(std::nullopt); }

    // The failure of an exchange: exit status 1, the port and `what` failed, and the reason
    // when the device kept sending data that was no answer.
    CommandFailure deviceFailure(std::string const& what) const;

private:
    // --record: the tap between the open port and the drivers (exit status 2 when the file
    // cannot be made). The replay takes the start of the capture for the port's opening.
    static std::shared_ptr<portlink::ISerial> startRecording(
        std::shared_ptr<portlink::ISerial> serial, GlobalOptions const& options);

    std::unique_ptr<devsim::PtyDevice> emulator_;
    std::string port_name_;
    std::shared_ptr<BoundedPort> port_;
};

}  // namespace velmora::uwbctl
