/*
 * Looks up the kind and the display name of a simulated device in one table, and the capture name
 * of a kind in the capture reader's list. A new simulated device needs its own row in the table.
 */
#include <devices/DeviceKind.h>

#include <cstddef>

#include <portlink/Capture.h>

namespace velmora::devices {

namespace {

struct SimulatedInfo {
    SimulatedDevice device;
    DeviceKind kind;
    char const* name;
};

constexpr SimulatedInfo kSimulated[] = {
    {SimulatedDevice::RtlsTracker, DeviceKind::Rtls, "RTLS tracker"},
    {SimulatedDevice::RtlsAnchor, DeviceKind::Rtls, "RTLS anchor"},
    {SimulatedDevice::MasterBeacon, DeviceKind::Beacon, "master beacon"},
    {SimulatedDevice::RemoteControl, DeviceKind::Remote, "remote control"},
};

SimulatedInfo const& infoOf(SimulatedDevice device) {
    for (auto const& info : kSimulated) {
        if (info.device == device) {
            return info;
        }
    }
    // A device without a row gets the first one, the RTLS tracker.
    return kSimulated[0];
}

}  // namespace

char const* captureDeviceName(DeviceKind kind) {
    // The capture reader's own list, so that every kind's captures read back.
    return portlink::kCaptureDeviceNames[static_cast<std::size_t>(kind)].data();
}

DeviceKind kindOf(SimulatedDevice device) {
    return infoOf(device).kind;
}

char const* simulatedDeviceName(SimulatedDevice device) {
    return infoOf(device).name;
}

}  // namespace velmora::devices
