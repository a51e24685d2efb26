#pragma once

// The emulators that --simulate starts in the process, one per command group.

#include <memory>
#include <string>

#include <devsim/PtyDevice.h>

namespace velmora::uwbctl {

// `role`: "anchor" or "tracker" (empty means tracker).
std::unique_ptr<devsim::PtyDevice> makeRtlsEmulator(std::string const& role);
// `reports_per_second` 0: a beacon that reports no positions.
std::unique_ptr<devsim::PtyDevice> makeBeaconEmulator(double reports_per_second);
std::unique_ptr<devsim::PtyDevice> makeRemoteEmulator();

}  // namespace velmora::uwbctl
