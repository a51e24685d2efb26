#pragma once

// SimulatedDevices: device emulators started inside the console, for trying it without hardware.
// Each emulator plays its device on a pseudo-terminal; start() returns the path to open. The
// tracker moves through a 10 m x 8 m room among four anchors; the master beacon reports a remote
// moving around it ten times a second, as a real one does whether or not anybody reads.
//
// Failures: start() returns an empty path (and logs why) when the emulator cannot be started.
// Threads: GUI thread. The emulators serve on threads of their own; they end when this goes.

#include <map>
#include <memory>
#include <string>

#include <devices/Emulators.h>
#include <logger/Logger.h>

#include <gui/ConnectionPanel.h>

namespace velmora::devsim {
class BeaconEmulator;
class PtyDevice;
class RemoteEmulator;
class RtlsEmulator;
}  // namespace velmora::devsim

namespace velmora::gui {

class [[gnu::visibility("default")]] SimulatedDevices {
public:
    SimulatedDevices();
    ~SimulatedDevices();

    SimulatedDevices(SimulatedDevices const&) = delete;
    SimulatedDevices& operator=(SimulatedDevices const&) = delete;

    // Starts the emulator of `device` unless it runs already; the path a port opens to reach it.
    std::string start(SimulatedDevice device);

    // The running emulators (nullptr before start), for tests that steer them.
    devsim::RtlsEmulator* rtls(SimulatedDevice device) const;
    devsim::BeaconEmulator* beacon() const;
    devsim::RemoteEmulator* remote() const;

    // Position reports per second of the simulated master beacon, as a real one keeps sending.
    static constexpr double kBeaconReportRate = devices::kSimulatedBeaconReportRate;

private:
    utility::logger::Logger logger_;
    std::map<SimulatedDevice, std::unique_ptr<devsim::PtyDevice>> running_;
};

}  // namespace velmora::gui
