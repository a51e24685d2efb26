/*
 * Turns a port that did not open into one line of text. A path is refused by refuseNonDevice()
 * before the open, or its errno is explained by describeOpenFailure() afterwards; both fill an
 * OpenFailure, from which message() and reason() build the words. The holder and the group are
 * looked up while the failure is described, so the text shows what was true then.
 */
#include <devices/OpenFailure.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace velmora::devices {

namespace {

std::string busyReason(std::optional<PortHolder> const& holder) {
    if (!holder) {
        return "busy";
    }
    std::string const program = holder->program.empty() ? "a program" : holder->program;
    return "busy (used by " + program + ", pid " + std::to_string(holder->pid) + ")";
}

// A character device that the kernel files under a class other than terminals (/dev/null and
// /dev/zero are "mem") is no serial line. Pseudo-terminals have no such entry and pass.
bool isOtherClassOfDevice(struct stat const& info) {
    // Device 188:0 gives /sys/dev/char/188:0/subsystem, a link whose last path component names the
    // class.
    std::string const link = "/sys/dev/char/" + std::to_string(major(info.st_rdev)) + ":" +
                             std::to_string(minor(info.st_rdev)) + "/subsystem";
    char target[4096];
    ssize_t const length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) {
        return false;
    }
    // readlink() writes no terminating null, so the length it returned bounds the string.
    std::string const subsystem(target, static_cast<std::size_t>(length));
    return subsystem.substr(subsystem.rfind('/') + 1) != "tty";
}

std::string permissionHint(std::string const& group) {
    if (group.empty()) {
        return " (add yourself to the group that owns the device, usually 'dialout', and log in "
               "again)";
    }
    return " (the device belongs to group '" + group + "'; add yourself with 'sudo usermod -aG " +
           group + " $USER' and log in again)";
}

}  // namespace

std::string OpenFailure::reason() const {
    // Tested before errno, because refuseNonDevice() leaves error at 0, which would read as
    // "unknown reason".
    if (not_a_device) {
        return "it is not a serial device";
    }
    switch (error) {
        case EBUSY:
            return busyReason(holder);
        case EINVAL:
            return "unsupported baudrate " + std::to_string(baud) +
                   " (the port supports 9600, 19200, 38400, 57600 and 115200 baud)";
        case EACCES:
        case EPERM:
            return std::strerror(error) + permissionHint(group);
        case 0:
            return "unknown reason";
        default:
            return std::strerror(error);
    }
}

std::string OpenFailure::message() const {
    return "cannot open " + (path.empty() ? std::string("(no path)") : path) + ": " + reason();
}

OpenFailure describeOpenFailure(std::string const& path, int error, unsigned baud) {
    OpenFailure failure;
    failure.path = path;
    failure.error = error;
    failure.baud = baud;
    // The errno comes in as a parameter, so the system calls made by these lookups cannot change
    // the reason reported.
    if (error == EBUSY) {
        failure.holder = findPortHolder(path);
    } else if (error == EACCES || error == EPERM) {
        failure.group = owningGroupOf(path);
    }
    return failure;
}

std::optional<OpenFailure> refuseNonDevice(std::string const& path) {
    struct stat info {};
    // A path that stat() cannot examine, such as a missing one, passes here, and the open call
    // then gives the reason. The file type is tested first because st_rdev means something only
    // for a device node.
    if (::stat(path.c_str(), &info) != 0 ||
        (S_ISCHR(info.st_mode) && !isOtherClassOfDevice(info))) {
        return std::nullopt;
    }
    OpenFailure failure;
    failure.path = path;
    failure.not_a_device = true;
    return failure;
}

std::string owningGroupOf(std::string const& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return {};
    }
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    // A group without an entry gives a return of 0 with `found` still null, so both are checked.
    // gr_name points into `buffer`; returning it as a std::string copies it before the buffer
    // goes.
    if (::getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr) {
        return entry.gr_name;
    }
    return std::to_string(info.st_gid);
}

}  // namespace velmora::devices
