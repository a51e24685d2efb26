#pragma once

// When to try a lost device again. Every program drives it from its own loop or timer: after a
// failed try it waits nextWait(), which starts at the interval and doubles up to the longest
// wait; a device that is back starts the count afresh (reset()).
//
// Failures: none. Threads: one owner.

#include <algorithm>
#include <chrono>

namespace velmora::devices {

class ReconnectPolicy {
public:
    using Duration = std::chrono::milliseconds;

    // Once a second: a re-plugged adapter is back within about a second, and a try costs a
    // stat and an open(2).
    static constexpr Duration kInterval{1000};

    explicit ReconnectPolicy(Duration interval = kInterval, Duration longest = kInterval)
        : interval_(interval), longest_(std::max(interval, longest)), next_(interval) {}

    // The wait before the next try; each call after a failed try doubles it up to the longest.
    Duration nextWait() {
        Duration const wait = next_;
        next_ = std::min(longest_, next_ * 2);
        return wait;
    }
    // The device is back: the next loss starts at the interval again.
    void reset() { next_ = interval_; }

private:
    Duration interval_;
    Duration longest_;
    Duration next_;
};

}  // namespace velmora::devices
