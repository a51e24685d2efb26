/*
 * Builds the message for a failed open, looking up the device's group only when the error is about
 * permission.
 */
#include "PortOpenFailure.h"

#include <serialports/DeviceGroup.h>

#include <cerrno>
#include <cstring>

namespace velmora::uwbctl {

std::string describeOpenFailure(std::string const& path, int error) {
    std::string line = "cannot open " + path + ": " + std::strerror(error);
    if (error == EACCES || error == EPERM) {
        std::string const group = owningGroupOf(path);
        // With no group found, the line ends at the system's reason.
        if (!group.empty()) {
            line += " (the device belongs to group '" + group +
                    "'; add yourself with 'sudo usermod -aG " + group + " $USER' and log in again)";
        }
    }
    return line;
}

}  // namespace velmora::uwbctl
