#include "PortOpenFailure.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace velmora::uwbctl {

std::string owningGroupOf(std::string const& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return {};
    }
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr) {
        return entry.gr_name;
    }
    return std::to_string(info.st_gid);
}

std::string describeOpenFailure(std::string const& path, int error) {
    std::string line = "cannot open " + path + ": " + std::strerror(error);
    if (error == EACCES || error == EPERM) {
        std::string const group = owningGroupOf(path);
        if (!group.empty()) {
            line += " (the device belongs to group '" + group +
                    "'; add yourself with 'sudo usermod -aG " + group + " $USER' and log in again)";
        }
    }
    return line;
}

}  // namespace velmora::uwbctl
