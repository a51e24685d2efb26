/*
 * Maps each command group to its emulator, handed back as a PtyDevice that the caller owns.
 */
#include "Emulators.h"

#include <devsim/BeaconEmulator.h>
#include <devsim/RemoteEmulator.h>
#include <devsim/RtlsEmulator.h>

namespace velmora::uwbctl {

// The match is exact: "anchor" gives an anchor, while "Anchor" or an empty role gives a tracker.
std::unique_ptr<devsim::PtyDevice> makeRtlsEmulator(std::string const& role) {
    return std::make_unique<devsim::RtlsEmulator>(role == "anchor"
                                                      ? devsim::RtlsEmulator::Role::Anchor
                                                      : devsim::RtlsEmulator::Role::Tracker);
}

std::unique_ptr<devsim::PtyDevice> makeBeaconEmulator(double reports_per_second) {
    return std::make_unique<devsim::BeaconEmulator>(reports_per_second);
}

std::unique_ptr<devsim::PtyDevice> makeRemoteEmulator() {
    return std::make_unique<devsim::RemoteEmulator>();
}

}  // namespace velmora::uwbctl
