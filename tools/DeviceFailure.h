#pragma once

// The failure of a device exchange: exit status 1 and one line naming the port and what failed.

#include <string>

#include "CommandFailure.h"

namespace velmora::uwbctl {

inline CommandFailure deviceFailure(std::string const& port, std::string const& what) {
    return CommandFailure(kDeviceFailed, port + ": " + what);
}

}  // namespace velmora::uwbctl
