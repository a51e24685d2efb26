#include "gui/OpenFailure.h"

#include <grp.h>
#include <sys/stat.h>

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
            return line.text.substr(sizeof kOpenFailedPrefix - 1);
        }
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
    failure.permission =
        failure.reason == std::strerror(EACCES) || failure.reason == std::strerror(EPERM) ||
        (failure.reason.empty() && (saved_errno == EACCES || saved_errno == EPERM));
    if (failure.permission) {
        failure.group = groupOwning(path);
    }
    return failure;
}

std::string groupOwning(std::string const& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return {};
    }
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        return std::to_string(info.st_gid);
    }
    return found->gr_name;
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
