#pragma once

// The emulators that --simulate starts in the process, one per command group.

#include <memory>
#include <string>

#include <devsim/PtyDevice.h>

namespace velmora::uwbctl {

// `role`: "anchor" or "tracker" (empty means tracker).
std::unique_ptr<devsim::PtyDevice> makeRtlsEmulator(std::string const& role);
std::unique_ptr<devsim::PtyDevice> makeBeaconEmulator();
std::unique_ptr<devsim::PtyDevice> makeRemoteEmulator();

}  // namespace velmora::uwbctl
