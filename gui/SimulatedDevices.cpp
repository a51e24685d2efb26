#include "gui/SimulatedDevices.h"

#include <exception>

#include <devsim/BeaconEmulator.h>
#include <devsim/PtyDevice.h>
#include <devsim/RemoteEmulator.h>
#include <devsim/RtlsEmulator.h>

namespace velmora::gui {

namespace {

std::unique_ptr<devsim::PtyDevice> makeEmulator(SimulatedDevice device) {
    switch (device) {
        case SimulatedDevice::RtlsTracker:
            return std::make_unique<devsim::RtlsEmulator>(devsim::RtlsEmulator::Role::Tracker);
        case SimulatedDevice::RtlsAnchor:
            return std::make_unique<devsim::RtlsEmulator>(devsim::RtlsEmulator::Role::Anchor);
        case SimulatedDevice::MasterBeacon:
            return std::make_unique<devsim::BeaconEmulator>(SimulatedDevices::kBeaconReportRate);
        case SimulatedDevice::RemoteControl:
            return std::make_unique<devsim::RemoteEmulator>();
    }
    return nullptr;
}

char const* deviceName(SimulatedDevice device) {
    switch (device) {
        case SimulatedDevice::RtlsTracker:
            return "RTLS tracker";
        case SimulatedDevice::RtlsAnchor:
            return "RTLS anchor";
        case SimulatedDevice::MasterBeacon:
            return "master beacon";
        case SimulatedDevice::RemoteControl:
            return "remote control";
    }
    return "device";
}

}  // namespace

SimulatedDevices::SimulatedDevices() : logger_("SimulatedDevices") {}

SimulatedDevices::~SimulatedDevices() = default;

std::string SimulatedDevices::start(SimulatedDevice device) {
    auto const found = running_.find(device);
    if (found != running_.end()) {
        return found->second->devicePath();
    }
    try {
        auto emulator = makeEmulator(device);
        emulator->start();
        std::string const path = emulator->devicePath();
        running_.emplace(device, std::move(emulator));
        logger_->info("Simulated {} started on {}", deviceName(device), path);
        return path;
    } catch (std::exception const& error) {
        logger_->error("Failed to start the simulated {}: {}", deviceName(device), error.what());
        return {};
    }
}

devsim::RtlsEmulator* SimulatedDevices::rtls(SimulatedDevice device) const {
    auto const found = running_.find(device);
    return found == running_.end() ? nullptr
                                   : dynamic_cast<devsim::RtlsEmulator*>(found->second.get());
}

devsim::BeaconEmulator* SimulatedDevices::beacon() const {
    auto const found = running_.find(SimulatedDevice::MasterBeacon);
    return found == running_.end() ? nullptr
                                   : dynamic_cast<devsim::BeaconEmulator*>(found->second.get());
}

devsim::RemoteEmulator* SimulatedDevices::remote() const {
    auto const found = running_.find(SimulatedDevice::RemoteControl);
    return found == running_.end() ? nullptr
                                   : dynamic_cast<devsim::RemoteEmulator*>(found->second.get());
}

}  // namespace velmora::gui
