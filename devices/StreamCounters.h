#pragma once

// What a device's stream brought since reading started; the same counts for every kind.

#include <cstdint>

namespace velmora::devices {

struct StreamCounters {
    uint64_t frames = 0;         // frames (tracker lines, beacon reports) that made a position
    uint64_t invalid = 0;        // frames that arrived and made none
    uint64_t skipped_bytes = 0;  // bytes dropped while finding the start of a frame again
    uint64_t timeouts = 0;       // reads that got nothing in time: a gap, not a bad frame
};

}  // namespace velmora::devices
