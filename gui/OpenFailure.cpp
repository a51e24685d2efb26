/*
 * Turns a failed open into an OpenFailure and that into the text for the user. openFailureOf works
 * from the errno alone, describeOpenFailure from log lines with the errno as fallback; both look
 * up the device's group only when access was refused, and openFailureMessage words the result of
 * either.
 */
#include "gui/OpenFailure.h"

#include <serialports/DeviceGroup.h>

#include <cerrno>
#include <cstring>

namespace velmora::gui {

namespace {
constexpr char kOpenFailedPrefix[] = "Failed to open serial port: ";
}

std::string openFailureReason(std::vector<LogLine> const& lines) {
    std::string other;
    for (auto const& line : lines) {
        if (line.text.rfind(kOpenFailedPrefix, 0) == 0) {
            // sizeof counts the terminating null, hence the minus one: "Failed to open serial
            // port: Permission denied" gives "Permission denied".
            return line.text.substr(sizeof kOpenFailedPrefix - 1);
        }
        // Keeps the first warning or worse, but goes on looking, because a later line with the
        // prefix takes precedence.
        if (other.empty() && line.level >= spdlog::level::warn) {
            other = line.text;
        }
    }
    return other;
}

OpenFailure describeOpenFailure(std::string const& path, std::vector<LogLine> const& lines,
                                int saved_errno) {
    OpenFailure failure;
    failure.path = path;
    failure.reason = openFailureReason(lines);
    if (failure.reason.empty() && saved_errno != 0) {
        failure.reason = std::strerror(saved_errno);
    }
    // A logged reason is only text, so it is compared with the system's own wording; once there is
    // one, saved_errno no longer counts.
    failure.permission =
        failure.reason == std::strerror(EACCES) || failure.reason == std::strerror(EPERM) ||
        (failure.reason.empty() && (saved_errno == EACCES || saved_errno == EPERM));
    if (failure.permission) {
        failure.group = owningGroupOf(path);
    }
    return failure;
}

OpenFailure openFailureOf(std::string const& path, int error, unsigned baudrate) {
    OpenFailure failure;
    failure.path = path;
    // EINVAL is taken to mean the rate, so 4800 gives "Unsupported baudrate: 4800"; an error of 0
    // leaves the reason empty, which the message shows as "unknown reason".
    if (error == EINVAL) {
        failure.reason = "Unsupported baudrate: " + std::to_string(baudrate);
    } else if (error != 0) {
        failure.reason = std::strerror(error);
    }
    failure.permission = error == EACCES || error == EPERM;
    if (failure.permission) {
        failure.group = owningGroupOf(path);
    }
    return failure;
}

std::string openFailureMessage(OpenFailure const& failure) {
    std::string text = "Could not open " + (failure.path.empty() ? "(no path)" : failure.path) +
                       ": " + (failure.reason.empty() ? "unknown reason" : failure.reason) + ".";
    if (failure.permission) {
        if (!failure.group.empty()) {
            text += "\nThe device belongs to the group '" + failure.group +
                    "'. Add your user to it (sudo usermod -aG " + failure.group +
                    " \"$USER\"), then log out and in again.";
        } else {
            text +=
                "\nYour user may not use this device. Add it to the group that owns the "
                "device (usually 'dialout'), then log out and in again.";
        }
    }
    return text;
}

}  // namespace velmora::gui
