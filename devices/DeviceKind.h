#pragma once

// The kinds of device the project drives, and the emulators that stand in for them.

namespace velmora::devices {

// What a port stack is built for: each kind's driver reads through a layer of its own.
enum class DeviceKind { Rtls, Beacon, Remote };

// The name a capture file gives the kind: "rtls", "beacon", "remote".
char const* captureDeviceName(DeviceKind kind);

// A device that "simulate" starts in the process instead of opening hardware.
enum class SimulatedDevice { RtlsTracker, RtlsAnchor, MasterBeacon, RemoteControl };

DeviceKind kindOf(SimulatedDevice device);
// "RTLS tracker", "RTLS anchor", "master beacon", "remote control".
char const* simulatedDeviceName(SimulatedDevice device);

}  // namespace velmora::devices
