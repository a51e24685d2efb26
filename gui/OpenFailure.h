#pragma once

// The message shown when the port does not open: the system's reason and, when the system refused
// access, the group that owns the device, which the user has to join.
//
// Pure functions apart from the look-up of the owning group, which asks the system. Failures: none;
// an unknown reason or group gives a shorter message.

#include <string>
#include <vector>

#include "gui/LogRelay.h"

namespace velmora::gui {

struct OpenFailure {
    std::string path;
    std::string reason;       // the system's text, e.g. "No such file or directory"
    bool permission = false;  // the system refused access
    std::string group;        // the group owning the device, empty when unknown
};

// The reason in the port's "Failed to open serial port: <reason>" line, or a line that explains
// the refusal in another way (e.g. "Unsupported baudrate: 4800"); empty when there is none.
[[gnu::visibility("default")]] std::string openFailureReason(std::vector<LogLine> const& lines);

// Builds the failure from the errno that the port leaves after a failed open() (the system's
// reason, or EINVAL for a rate the port does not support) and the rate that was asked for.
[[gnu::visibility("default")]] OpenFailure openFailureOf(std::string const& path, int error,
                                                         unsigned baudrate);

// Builds the failure from log lines of the port, with `saved_errno` (the errno right after open())
// as a fallback when the port logged no reason.
[[gnu::visibility("default")]] OpenFailure describeOpenFailure(std::string const& path,
                                                               std::vector<LogLine> const& lines,
                                                               int saved_errno);

// The text for the user, several lines.
[[gnu::visibility("default")]] std::string openFailureMessage(OpenFailure const& failure);

}  // namespace velmora::gui
