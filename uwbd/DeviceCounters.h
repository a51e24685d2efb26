#pragma once

// The counters of one configured device, shared by its worker (frames read, invalid,
// reconnects) and the publisher (published, dropped: of the device's messages, those handed to
// the broker and those lost to a full queue). They live as long as the device stays in the
// configuration, across reconnects and reloads, [mqtt] changes included.
//
// Threads: atomics, safe from any thread.

#include <atomic>
#include <cstdint>

namespace velmora::uwbd {

struct DeviceCounters {
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> invalid{0};
    std::atomic<uint64_t> reconnects{0};
    std::atomic<uint64_t> published{0};
    std::atomic<uint64_t> dropped{0};
    std::atomic<uint64_t> skipped{0};  // positions the publish policy chose not to send
};

}  // namespace velmora::uwbd
