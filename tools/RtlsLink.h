#pragma once

// RtlsLink: the port and the RTLS driver on it, for one uwbctl command; checks of the kind of
// device a command needs, read from the device's own configuration report.
//
// Failures: require, readConfig and requireKind throw the session's device failure (exit 1).
// Threads: the command's main thread (the driver's stream thread apart).

#include <string>

#include <anchornet/RtlsDevice.h>

#include "CommandPort.h"
#include "GlobalOptions.h"

namespace velmora::uwbctl {

// Which kind of device a setting needs, checked against the device's own report.
enum class Needs { Any, Anchor, Tracker };

class RtlsLink {
public:
    explicit RtlsLink(GlobalOptions const& options);

    RtlsDevice& device() { return device_; }
    CommandPort& session() { return session_; }
    void unbound() { session_.unbound(); }

    void require(bool done, std::string const& what) const;
    // Reads the device's configuration report into the driver's cache.
    void readConfig();
    void requireKind(Needs needs, std::string const& what);

private:
    CommandPort session_;
    RtlsDevice device_;
};

}  // namespace velmora::uwbctl
