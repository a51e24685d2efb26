#pragma once

// The JSON payloads uwbd publishes, built as text by small pure functions.
//
//   <prefix>/<name>/position  RTLS: {"device":"tracker-1","seq":1234,"time":"...","valid":true,
//                               "x_mm":5012,"y_mm":3990,"z_mm":1001,"anchors":[{"id":1,
//                               "label":"0xa01","distance_mm":9439,"quality":69}]}
//                             (no positions and "valid":false when the device reported N/A)
//                             beacon: {"device":"beacon-1","time":"...","distance_m":2.689,
//                               "angle_rad":0.1047}
//   <prefix>/<name>/status    {"state":"online","frames":N,"invalid":N,"reconnects":N,
//                               "dropped":N,"since":"..."}
//   <prefix>/uwbd/status      {"state":"online"} / {"state":"offline"}
//
// Times are UTC in ISO 8601 with microseconds: 2026-12-15T08:00:00.123456Z.
// No failures, no shared state.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <anchornet/RtlsDevice.h>
#include <tandry/PolarPoint2D.h>

namespace velmora::uwbd {

using SystemTime = std::chrono::system_clock::time_point;

enum class DeviceState { Lost, Online, Offline };

struct DeviceStatus {
    DeviceState state = DeviceState::Lost;
    uint64_t frames = 0;
    uint64_t invalid = 0;
    uint64_t reconnects = 0;
    uint64_t dropped = 0;
    SystemTime since;
};

std::string_view stateName(DeviceState state);
// `text` as a JSON string literal, quotes included.
std::string jsonString(std::string_view text);

std::string rtlsPositionJson(std::string_view device, RtlsDevice::tracker_msg_t const& frame,
                             SystemTime time);
std::string beaconPositionJson(std::string_view device, PolarPoint2D const& point, SystemTime time);
std::string deviceStatusJson(DeviceStatus const& status);
std::string serviceStatusJson(bool online);

}  // namespace velmora::uwbd
