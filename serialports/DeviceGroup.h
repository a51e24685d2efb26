#pragma once

// Who may open a serial device: the group that owns it. Users who may not open a device are told
// to join that group (usually 'dialout').

#include <string>

namespace velmora {

// The name of the group that owns `path`, its number when the group has no name, empty when the
// path cannot be examined.
std::string owningGroupOf(std::string const& path);

}  // namespace velmora
