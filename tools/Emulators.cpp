#include "Emulators.h"

#include <devsim/BeaconEmulator.h>
#include <devsim/RemoteEmulator.h>
#include <devsim/RtlsEmulator.h>

namespace velmora::uwbctl {

namespace {

// The simulated beacon reports the remote this often, so that `beacon listen` has data.
constexpr double kBeaconReportsPerSecond = 10.0;

}  // namespace

std::unique_ptr<devsim::PtyDevice> makeRtlsEmulator(std::string const& role) {
    return std::make_unique<devsim::RtlsEmulator>(role == "anchor"
                                                      ? devsim::RtlsEmulator::Role::Anchor
                                                      : devsim::RtlsEmulator::Role::Tracker);
}

std::unique_ptr<devsim::PtyDevice> makeBeaconEmulator() {
    return std::make_unique<devsim::BeaconEmulator>(kBeaconReportsPerSecond);
}

std::unique_ptr<devsim::PtyDevice> makeRemoteEmulator() {
    return std::make_unique<devsim::RemoteEmulator>();
}

}  // namespace velmora::uwbctl
