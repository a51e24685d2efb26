#pragma once

// Why a device's port did not open, as one message that the console, uwbctl and uwbd all show:
// the path, the system's reason (errno), the program that holds a busy device, and the group a
// user must join when the system refused access.
//
// Failures: none; an unknown holder or group gives a shorter message.
// Threads: no state; any thread.

#include <optional>
#include <string>

#include <devices/PortHolder.h>

namespace velmora::devices {

struct OpenFailure {
    std::string path;
    // errno of the failed open: the system's reason, EBUSY when another opener holds the device,
    // EINVAL for a rate the port does not support; 0 when the path was refused before opening.
    int error = 0;
    bool not_a_device = false;         // the path exists but is no character device
    unsigned baud = 0;                 // the rate that was asked for
    std::optional<PortHolder> holder;  // EBUSY: who holds the device, when the system tells
    std::string group;                 // EACCES, EPERM: the group that owns the device, when known

    // "busy (used by uwbctl, pid 4242)", "Permission denied (the device belongs to ...)".
    std::string reason() const;
    // "cannot open /dev/ttyUSB0: <reason>"
    std::string message() const;
};

// The failure of opening `path` at `baud` that left `error` (errno); looks up the holder of a
// busy device and the group of a refused one.
OpenFailure describeOpenFailure(std::string const& path, int error, unsigned baud);

// The refusal of a path that exists but is no character device (a regular file, a folder) or a
// character device of another kind than a terminal (/dev/null), or nothing for a path that may be
// opened. Such a path is never opened, so nothing is ever written
// into a file by mistake; a path that cannot be examined is left to the open call.
std::optional<OpenFailure> refuseNonDevice(std::string const& path);

// The name of the group that owns `path`, its number when the group has no name, empty when the
// path cannot be examined.
std::string owningGroupOf(std::string const& path);

}  // namespace velmora::devices
