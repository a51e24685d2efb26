#include <devices/PortHolder.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

namespace velmora::devices {

namespace {

bool sameNode(struct stat const& a, struct stat const& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool isNumber(char const* text) {
    if (*text == '\0') {
        return false;
    }
    for (; *text != '\0'; ++text) {
        if (std::isdigit(static_cast<unsigned char>(*text)) == 0) {
            return false;
        }
    }
    return true;
}

// Whether one of the process's descriptors leads to `node`.
bool holds(std::string const& process_dir, struct stat const& node) {
    std::string const fd_dir = process_dir + "/fd";
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(fd_dir.c_str()), ::closedir);
    if (!dir) {
        return false;  // gone, or another user's process
    }
    while (dirent const* entry = ::readdir(dir.get())) {
        struct stat target {};
        if (isNumber(entry->d_name) &&
            ::stat((fd_dir + "/" + entry->d_name).c_str(), &target) == 0 &&
            sameNode(target, node)) {
            return true;
        }
    }
    return false;
}

// The process holding a lock on `node` in /proc/locks ("1: FLOCK ADVISORY WRITE 4242 00:19:3 0
// EOF", device numbers in hexadecimal, inode in decimal): the port's own exclusive lock, which
// tells the opener apart from a process that merely keeps the node open (an emulator keeps its own
// end).
std::optional<pid_t> lockingProcess(struct stat const& node) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, where;
        long pid = 0;
        if (!(fields >> number >> kind) || kind == "->" ||
            !(fields >> mode >> access >> pid >> where)) {
            continue;
        }
        unsigned major = 0, minor = 0;
        unsigned long inode = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%lu", &major, &minor, &inode) == 3 &&
            makedev(major, minor) == node.st_dev && inode == node.st_ino && pid > 0) {
            return static_cast<pid_t>(pid);
        }
    }
    return std::nullopt;
}

std::string commandName(std::string const& process_dir) {
    std::ifstream in(process_dir + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

}  // namespace

std::optional<PortHolder> findPortHolder(std::string const& path) {
    struct stat node {};
    if (::stat(path.c_str(), &node) != 0) {
        return std::nullopt;
    }
    if (auto const pid = lockingProcess(node)) {
        return PortHolder{commandName("/proc/" + std::to_string(*pid)), *pid};
    }
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc) {
        return std::nullopt;
    }
    while (dirent const* entry = ::readdir(proc.get())) {
        if (!isNumber(entry->d_name)) {
            continue;
        }
        std::string const process_dir = std::string("/proc/") + entry->d_name;
        if (holds(process_dir, node)) {
            return PortHolder{commandName(process_dir),
                              static_cast<pid_t>(std::stol(entry->d_name))};
        }
    }
    return std::nullopt;
}

}  // namespace velmora::devices
