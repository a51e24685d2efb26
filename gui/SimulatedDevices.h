#pragma once

// SimulatedDevices: device emulators started inside the console, for trying it without hardware.
// Each emulator plays its device on a pseudo-terminal; start() returns the path to open.
//
// Failures: start() returns an empty path (and logs why) when the emulator cannot be started.
// Threads: GUI thread. The emulators serve on threads of their own; they end when this goes.

#include <map>
#include <memory>
#include <string>

#include <logger/Logger.h>

#include "gui/ConnectionPanel.h"

namespace velmora::devsim {
class PtyDevice;
}

namespace velmora::gui {

class SimulatedDevices {
public:
    SimulatedDevices();
    ~SimulatedDevices();

    SimulatedDevices(SimulatedDevices const&) = delete;
    SimulatedDevices& operator=(SimulatedDevices const&) = delete;

    // Starts the emulator of `device` unless it runs already; the path a port opens to reach it.
    std::string start(SimulatedDevice device);

private:
    utility::logger::Logger logger_;
    std::map<SimulatedDevice, std::unique_ptr<devsim::PtyDevice>> running_;
};

}  // namespace velmora::gui
