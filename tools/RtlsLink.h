#pragma once

// RtlsLink: the port and the RTLS driver on it, for one uwbctl command; checks of the kind of
// device a command needs, read from the device's own configuration report (devices/RtlsReport.h).
//
// Failures: require, readConfig and requireKind throw the command port's device failure (exit 1).
// Threads: the command's main thread (the driver's stream thread apart).

#include <memory>
#include <string>

#include <anchornet/RtlsDevice.h>

#include <tools/CommandPort.h>
#include <tools/GlobalOptions.h>

namespace velmora::uwbctl {

// Which kind of device a setting needs, checked against the device's own report.
enum class Needs { Any, Anchor, Tracker };

class RtlsLink {
public:
    explicit RtlsLink(GlobalOptions const& options);

    RtlsDevice& device() { return *device_; }
    std::shared_ptr<RtlsDevice> const& driver() const { return device_; }
    CommandPort& commandPort() { return command_port_; }
    void unbound() { command_port_.unbound(); }

    void require(bool done, std::string const& what) const;
    // Reads the device's configuration report into the driver's cache, switching a streaming
    // tracker's stream off first when its lines keep the report from coming whole.
    void readConfig();
    void requireKind(Needs needs, std::string const& what);
    // The tracker stream was switched off to read the report.
    bool quieted() const { return quieted_; }
    // Switches the stream on again when it was switched off only to read the report; a command
    // that leaves the stream as it was found calls this once it is done.
    void restoreStream();
    // Switches off the stream of a tracker whose configuration was read and found streaming;
    // restoreStream() switches it on again. Nothing for a device whose configuration is unread.
    void quietStream();

private:
    CommandPort command_port_;
    std::shared_ptr<RtlsDevice> device_;
    bool quieted_ = false;
    bool config_read_ = false;
};

}  // namespace velmora::uwbctl
