#pragma once

// `rtls listen` and `beacon listen` through uwbd (--uwbd): the device's positions from a watch of
// uwbd's control socket, printed as a listen on the port prints them, with the same end
// conditions. The device is named by uwbd's name for it, which stands where a port listen puts the
// port's path (the JSON's "device"). A device that uwbd reports lost ends the listen with exit
// status 1, or with --reconnect is told on standard error and waited for.

#include <devices/DeviceKind.h>

#include <tools/GlobalOptions.h>
#include <tools/Listen.h>

namespace velmora::uwbctl {

void runUwbdListen(GlobalOptions const& options, ListenOptions const& listen,
                   devices::DeviceKind kind);

}  // namespace velmora::uwbctl
