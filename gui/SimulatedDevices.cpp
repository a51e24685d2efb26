/*
 * Starts device emulators on request and keeps each one running in a map keyed by device, so
 * asking again returns the path of the one already there. The accessors look in the same map and
 * give out plain pointers; the map keeps ownership, so those pointers are valid only as long as
 * this object.
 */
#include <gui/SimulatedDevices.h>

#include <exception>

#include <devices/Emulators.h>
#include <devsim/BeaconEmulator.h>
#include <devsim/PtyDevice.h>
#include <devsim/RemoteEmulator.h>
#include <devsim/RtlsEmulator.h>

namespace velmora::gui {

SimulatedDevices::SimulatedDevices() : logger_("SimulatedDevices") {}

// Defined here because the header only forward-declares PtyDevice, and unique_ptr needs the
// complete type to delete it.
SimulatedDevices::~SimulatedDevices() = default;

std::string SimulatedDevices::start(SimulatedDevice device) {
    auto const found = running_.find(device);
    if (found != running_.end()) {
        return found->second->devicePath();
    }
    try {
        auto emulator = devices::makeEmulator(device);
        emulator->start();
        std::string path = emulator->devicePath();
        // Stored only once it has started and given its path: after an exception the emulator is
        // destroyed, and a later call tries again.
        running_.emplace(device, std::move(emulator));
        logger_->info("Simulated {} started on {}", devices::simulatedDeviceName(device), path);
        return path;
    } catch (std::exception const& error) {
        logger_->error("Failed to start the simulated {}: {}", devices::simulatedDeviceName(device),
                       error.what());
        return {};
    }
}

// Also nullptr when the emulator running for `device` is of another type.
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
