// Stand-in while the RTLS driver is not part of the build.

#include "Command.h"

namespace velmora::uwbctl {

void addRtlsCommands(CLI::App&, GlobalOptions const&, Action&) {}

}  // namespace velmora::uwbctl
