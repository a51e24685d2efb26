/*
 * Builds the emulator that plays a chosen device and, when a baud rate is given, paces its line to
 * that rate. makeEmulator() leaves the choice of class to emulatorOf() and hands the caller an
 * emulator it owns and still has to start.
 */
#include <devices/Emulators.h>

#include <devsim/BeaconEmulator.h>
#include <devsim/RemoteEmulator.h>
#include <devsim/RtlsEmulator.h>

namespace velmora::devices {

namespace {

std::unique_ptr<devsim::PtyDevice> emulatorOf(SimulatedDevice device,
                                              EmulatorOptions const& options) {
    switch (device) {
        case SimulatedDevice::RtlsTracker:
            return std::make_unique<devsim::RtlsEmulator>(devsim::RtlsEmulator::Role::Tracker);
        case SimulatedDevice::RtlsAnchor:
            return std::make_unique<devsim::RtlsEmulator>(devsim::RtlsEmulator::Role::Anchor);
        case SimulatedDevice::MasterBeacon:
            return std::make_unique<devsim::BeaconEmulator>(options.beacon_reports_per_second);
        case SimulatedDevice::RemoteControl:
            return std::make_unique<devsim::RemoteEmulator>();
    }
    // Reached when the value matches none of the cases; makeEmulator() checks for this null before
    // it sets the pacing and passes it on.
    return nullptr;
}

}  // namespace

std::unique_ptr<devsim::PtyDevice> makeEmulator(SimulatedDevice device,
                                                EmulatorOptions const& options) {
    auto emulator = emulatorOf(device, options);
    if (emulator && options.paced_baud) {
        emulator->setPacing(
            devsim::LinePacing{devsim::LinePacing::Mode::Chunked, *options.paced_baud});
    }
    return emulator;
}

}  // namespace velmora::devices
