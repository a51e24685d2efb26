#pragma once

// Time arithmetic of a timed read, apart from the system calls so that it can be tested alone.
//
// A read's time-out has passed once the time elapsed since its start is strictly greater than the
// time-out. A zero time-out means no deadline; a negative one has passed at the first check.

#include <chrono>
#include <optional>

namespace velmora::portlink {

class ReadDeadline {
public:
    using Clock = std::chrono::steady_clock;

    ReadDeadline(std::chrono::milliseconds timeout, Clock::time_point start)
        : timeout_(timeout), start_(start) {}

    bool hasDeadline() const { return timeout_.count() != 0; }

    bool passed(Clock::time_point now) const { return hasDeadline() && now - start_ > timeout_; }

    // How long to wait from `now` so that the deadline has passed afterwards; nothing when there
    // is no deadline, zero when it has passed already.
    std::optional<std::chrono::nanoseconds> timeUntilPassed(Clock::time_point now) const {
        if (!hasDeadline()) {
            return std::nullopt;
        }
        auto const left = std::chrono::nanoseconds(timeout_) - (now - start_);
        if (left.count() < 0) {
            return std::chrono::nanoseconds(0);
        }
        return left + std::chrono::nanoseconds(1);
    }

private:
    std::chrono::milliseconds timeout_;
    Clock::time_point start_;
};

}  // namespace velmora::portlink
