#pragma once

// Which zones of the site a tag is in, and its crossings, in the project's vocabulary
// (Vocabulary.h):
//
//   {"type":"zone_state","version":2,"device":"tracker-1","time":"2026-12-15T08:00:00.123456Z",
//    "first_value":1234,"state":"known","zones":["dock"]}
//   {"type":"zone_state","version":2,"device":"tracker-1","time":"...","state":"unknown"}
//   {"type":"zone_event","version":2,"device":"tracker-1","time":"...","first_value":1234,
//    "zone":"dock","event":"enter"}
//
// A known state and an event carry the sequence number of the frame they came from. An unknown
// state (before the first position, while the device is lost) comes from no frame and carries
// none; its time is the host's time of the change.
//
// No failures, no shared state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tracking/ZoneTracker.h>

namespace velmora::messages {

struct ZoneContext {
    std::string_view device;
    std::string_view time;
};

// `zones` empty: unknown; `first_value` is then left out.
std::string zoneStateJson(ZoneContext const& context, int64_t first_value,
                          std::optional<std::vector<std::string>> const& zones);

// "enter", "leave"
std::string_view zoneEventName(tracking::ZoneEvent::Kind kind);
std::string zoneEventJson(ZoneContext const& context, tracking::ZoneEvent const& event);

}  // namespace velmora::messages
