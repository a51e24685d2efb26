#pragma once

// The one factory of the emulators that "simulate" starts in a program: each plays its device on
// a pseudo-terminal, opened like any port.
//
// Failures: the emulator's start() throws std::runtime_error when no pseudo-terminal can be had.
// Threads: an emulator serves on a thread of its own once started.

#include <memory>
#include <optional>

#include <devices/DeviceKind.h>
#include <devsim/PtyDevice.h>

namespace velmora::devices {

// Position reports per second of a simulated master beacon, as a real one keeps sending.
inline constexpr double kSimulatedBeaconReportRate = 10.0;

struct EmulatorOptions {
    // 0: a beacon that reports no positions (for commands that need only its answers).
    double beacon_reports_per_second = kSimulatedBeaconReportRate;
    // Paced like a USB serial adapter at this rate; none: as fast as the pseudo-terminal takes.
    std::optional<unsigned> paced_baud;
};

// A new emulator of `device`, not yet started.
std::unique_ptr<devsim::PtyDevice> makeEmulator(SimulatedDevice device,
                                                EmulatorOptions const& options = {});

}  // namespace velmora::devices
