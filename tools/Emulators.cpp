#include "Emulators.h"

#include "CommandFailure.h"

namespace velmora::uwbctl {

// Placeholders until the emulators are part of the build.
std::unique_ptr<devsim::PtyDevice> makeRtlsEmulator(std::string const&) {
    throw CommandFailure(kWrongUsage, "this build has no RTLS emulator");
}
std::unique_ptr<devsim::PtyDevice> makeBeaconEmulator() {
    throw CommandFailure(kWrongUsage, "this build has no beacon emulator");
}
std::unique_ptr<devsim::PtyDevice> makeRemoteEmulator() {
    throw CommandFailure(kWrongUsage, "this build has no remote emulator");
}

}  // namespace velmora::uwbctl
