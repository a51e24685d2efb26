#include "devices/DeviceKind.h"

namespace velmora::devices {

char const* captureDeviceName(DeviceKind kind) {
    switch (kind) {
        case DeviceKind::Rtls:
            return "rtls";
        case DeviceKind::Beacon:
            return "beacon";
        case DeviceKind::Remote:
            return "remote";
    }
    return "";
}

DeviceKind kindOf(SimulatedDevice device) {
    switch (device) {
        case SimulatedDevice::MasterBeacon:
            return DeviceKind::Beacon;
        case SimulatedDevice::RemoteControl:
            return DeviceKind::Remote;
        case SimulatedDevice::RtlsTracker:
        case SimulatedDevice::RtlsAnchor:
            break;
    }
    return DeviceKind::Rtls;
}

char const* simulatedDeviceName(SimulatedDevice device) {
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

}  // namespace velmora::devices
