#pragma once

// The one line uwbctl prints when a port cannot be opened: the path, the system's reason and,
// for a permission error, the group that owns the device and how to join it.

#include <string>

namespace velmora::uwbctl {

// `error` is the errno value of the failed open(2).
std::string describeOpenFailure(std::string const& path, int error);

}  // namespace velmora::uwbctl
