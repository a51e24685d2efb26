#pragma once

// FrameGap: whether a device that is being read has gone silent, and the two log lines that say
// so: "No frames for N s" once when the silence becomes a gap, "Frames again after N s" once when
// frames come again. The drivers log what each empty read brought; these two lines let a reader of
// the log see where a gap starts and ends without counting those.
//
// A gap begins once no frame came for twice the device's update time, and at least kShortest.
// The lines are logged on the panel's log, tagged as the window's (LogRelay).
//
// Failures: none. Threads: GUI thread.

#include <chrono>
#include <cstdint>
#include <string>

#include <logger/Logger.h>

namespace velmora::gui {

class FrameGap {
public:
    using Clock = std::chrono::steady_clock;

    explicit FrameGap(std::string const& log_name) : logger_(log_name) {}

    // Reading starts at `now`, for the window `window` on the port `source`: no gap yet.
    void start(Clock::time_point now, std::uint64_t window, std::string source);
    // Reading has stopped: no gap, and nothing logged.
    void stop() { in_gap_ = false; }
    // A frame came at `now`; ends the gap, if one was open.
    void frame(Clock::time_point now);
    // Looks at the silence at `now`, frames being due every `update_time`; true while in a gap.
    bool check(Clock::time_point now, Clock::duration update_time = {});
    bool inGap() const { return in_gap_; }
    // Whole seconds since the last frame (or since the start).
    long long silentSeconds(Clock::time_point now) const;

    static constexpr std::chrono::seconds kShortest{1};

private:
    utility::logger::Logger logger_;
    Clock::time_point last_frame_{};
    bool in_gap_ = false;
    std::uint64_t window_ = 0;
    std::string source_;
};

}  // namespace velmora::gui
