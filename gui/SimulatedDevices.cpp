#include "gui/SimulatedDevices.h"

#include <exception>

#include <devsim/PtyDevice.h>

namespace velmora::gui {

SimulatedDevices::SimulatedDevices() : logger_("SimulatedDevices") {}

SimulatedDevices::~SimulatedDevices() = default;

std::string SimulatedDevices::start(SimulatedDevice device) {
    auto const found = running_.find(device);
    if (found != running_.end()) {
        return found->second->devicePath();
    }
    logger_->error("This simulated device is not available yet");
    return {};
}

}  // namespace velmora::gui
