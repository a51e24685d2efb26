#pragma once

// A device's status and the service's own, in the project's vocabulary (Vocabulary.h), as uwbd
// publishes them (retained):
//
//   {"type":"device_status","version":2,"device":"tracker-1","state":"online","frames":N,
//    "invalid":N,"reconnects":N,"published":N,"dropped":N,"skipped":N,
//    "since":"2026-12-15T08:00:00.123456Z"}
//   {"type":"service_status","version":2,"state":"online"}
//
// No failures, no shared state.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::messages {

using SystemTime = std::chrono::system_clock::time_point;

enum class DeviceState { Lost, Online, Offline };

struct DeviceStatus {
    DeviceState state = DeviceState::Lost;
    uint64_t frames = 0;
    uint64_t invalid = 0;
    uint64_t reconnects = 0;
    uint64_t published = 0;
    uint64_t dropped = 0;
    uint64_t skipped = 0;
    SystemTime since;
};

// "lost", "online", "offline"
std::string_view stateName(DeviceState state);

std::string deviceStatusJson(std::string_view device, DeviceStatus const& status);
std::string serviceStatusJson(bool online);

}  // namespace velmora::messages
