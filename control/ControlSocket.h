#pragma once

// Where uwbd's control socket is, and the limits both ends of it keep. The protocol (one JSON
// object per line each way) is described in docs/control.md.

#include <cstddef>
#include <string>

namespace velmora::control {

// The socket's place when the configuration names none: control.sock in uwbd's runtime folder,
// the first folder of $RUNTIME_DIRECTORY (set by systemd's RuntimeDirectory=) or else /run/uwbd.
// A client (uwbctl, the console) asks with `for_client` and looks in /run/uwbd.
std::string defaultControlSocket(bool for_client = false);

// The longest line either end takes; a longer one is an error and ends the connection.
constexpr std::size_t kMaxLineBytes = 64 * 1024;

}  // namespace velmora::control
