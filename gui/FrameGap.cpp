/*
 * Reduces frame times to one silent-or-not state and logs only when that state changes: start
 * resets it, frame ends a gap, and check, asked again and again, opens one.
 */
#include <gui/FrameGap.h>

#include <algorithm>

#include <gui/LogRelay.h>

namespace velmora::gui {

void FrameGap::start(Clock::time_point now, std::uint64_t window, std::string source) {
    last_frame_ = now;
    in_gap_ = false;
    window_ = window;
    source_ = std::move(source);
}

void FrameGap::frame(Clock::time_point now) {
    if (in_gap_) {
        in_gap_ = false;
        LogRelay::ThreadTag const tag(window_, source_);
        logger_->info("Frames again after {} s", silentSeconds(now));
    }
    // Set only after the log line, which counts the silence from the old time.
    last_frame_ = now;
}

bool FrameGap::check(Clock::time_point now, Clock::duration update_time) {
    if (in_gap_) {
        return true;
    }
    // 100 ms gives the 1 s minimum, 800 ms gives 1.6 s.
    if (now - last_frame_ < std::max<Clock::duration>(kShortest, 2 * update_time)) {
        return false;
    }
    in_gap_ = true;
    LogRelay::ThreadTag const tag(window_, source_);
    logger_->warn("No frames for {} s", silentSeconds(now));
    return true;
}

long long FrameGap::silentSeconds(Clock::time_point now) const {
    return std::chrono::duration_cast<std::chrono::seconds>(now - last_frame_).count();
}

}  // namespace velmora::gui
