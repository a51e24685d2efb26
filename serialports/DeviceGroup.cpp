/*
 * Finds a path's owning group id with stat, then looks its name up in the group database.
 */
#include "serialports/DeviceGroup.h"

#include <grp.h>
#include <sys/stat.h>

#include <vector>

namespace velmora {

std::string owningGroupOf(std::string const& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return {};
    }
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    // A missing group also returns 0, but with found null, so both are tested.
    if (::getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr) {
        return entry.gr_name;
    }
    return std::to_string(info.st_gid);
}

}  // namespace velmora
