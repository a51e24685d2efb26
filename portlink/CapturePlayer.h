#pragma once

// CapturePlayer: the device's side of a capture (Capture.h) as a schedule, kept in step with the
// host. It is the common core of ReplaySerial and of `uwb_devsim replay`; it does no input or
// output and reads no clock, so that it can be tested with made-up times.
//
// Order: device bytes (D records) are released in file order. Where the capture shows the host
// acting (an H record: the host wrote these bytes; an O record: it opened the port), nothing after
// that record is released until the host has done the same: written the same bytes (hostWrote) or
// opened the port (hostOpened). A capture that does not start with an O record waits for an open
// before its first record. When the host writes other bytes than the capture expects, the player
// waits until the host has been quiet for kMismatchQuiet, reports a Mismatch (the expected and
// the received bytes) and goes on as if the expected bytes had come.
//
// Time: every released output carries the time it is due. After each point where the player
// waited for the host, the recorded gaps count again from the moment the host acted, divided by
// Pacing::speed; with Pacing::fast the gaps are dropped. Outputs never overlap on the line
// (Pacing::baud gives each byte 10 bit times; 0 means no line time). Device bytes that follow a
// host's discarding of its input (an F record) never come sooner after it than the recorded gap or
// kFlushGuard, whichever is shorter, so that a fast replay does not send them before the host
// discards.
//
// Failures: none; a Mismatch is a report, not an error. Threads: one thread at a time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <portlink/Capture.h>

namespace velmora::portlink {

class [[gnu::visibility("default")]] CapturePlayer {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds kMismatchQuiet{50};
    static constexpr std::chrono::milliseconds kFlushGuard{50};

    struct Pacing {
        double speed = 1.0;  // recorded gaps are divided by this (> 0)
        bool fast = false;   // no recorded gaps at all
        unsigned baud = 0;   // line time of the device's bytes; 0: none
    };

    struct Output {
        CaptureBytes bytes;
        Clock::time_point due;
        std::size_t line = 0;  // line of the D record in the capture file
    };

    struct Mismatch {
        std::size_t line = 0;   // the H record; 0: bytes after the end of the capture
        CaptureBytes expected;  // empty after the end of the capture
        CaptureBytes got;
        // "line 12: expected host bytes 91 DF E7, got 11 01 45"
        std::string describe() const;
    };

    CapturePlayer(Capture capture, Pacing pacing);

    // Starts again at the first record (a loop); host bytes not yet matched are dropped.
    void restart();

    void hostOpened(Clock::time_point when);
    void hostWrote(uint8_t const* data, std::size_t count, Clock::time_point when);

    // Every output that can be released by `now`, in order, each with its due time (which may
    // be later than `now`).
    std::vector<Output> advance(Clock::time_point now);
    // Mismatches found since the last call.
    std::vector<Mismatch> takeMismatches();
    // When advance() should be called again although the host did nothing (a quiet period after
    // unexpected bytes ends); nothing when only the host can move the replay on.
    std::optional<Clock::time_point> wakeUp() const;

    // Every record has been played.
    bool finished() const {
        return next_ >= capture_.records.size();
    }
    // What the replay waits for: the H record's bytes, or nothing.
    std::optional<CaptureRecord> awaitedHostBytes() const;
    Capture const& capture() const {
        return capture_;
    }

private:
    // Re-anchors the schedule: the record at capture time `recorded_us` happens at `when`.
    void anchor(Clock::time_point when, uint64_t recorded_us);
    Clock::time_point scheduled(uint64_t recorded_us) const;
    bool takeOpen();
    // For an H record: true when it has been dealt with (matched or reported).
    bool matchHost(CaptureRecord const& record, Clock::time_point now);
    void releaseDevice(CaptureRecord const& record, std::vector<Output>& out);
    void reportLeftover(Clock::time_point now);
    std::chrono::nanoseconds lineTime(std::size_t bytes) const;

    Capture capture_;
    Pacing pacing_;
    std::size_t next_ = 0;
    bool needs_first_open_ = false;
    std::deque<Clock::time_point> opens_;
    std::deque<uint8_t> input_;
    Clock::time_point last_input_;
    Clock::time_point anchor_time_;
    uint64_t anchor_us_ = 0;
    Clock::time_point line_free_;
    // After an F record: when the host discarded (as scheduled) and the record's time.
    std::optional<std::pair<Clock::time_point, uint64_t>> flushed_;
    std::vector<Mismatch> mismatches_;
};

}  // namespace velmora::portlink
