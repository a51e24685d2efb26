#pragma once

// CapturePlayer: the device's side of a capture (Capture.h) as a schedule, kept in step with the
// host. It is the common core of ReplaySerial and of `uwb_devsim replay`; it does no input or
// output and reads no clock, so that it can be tested with made-up times. It takes the records
// from a CaptureSource one at a time (a file read as it plays, or a Capture in memory) and
// releases device bytes only a little ahead of their time (kLookahead) and in portions of a
// caller's size, so that its memory does not grow with the capture.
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
// With Pacing::ignore_host the device's bytes keep their recorded timeline from the host's first
// open on: H records and later O records are passed over, the host's bytes are neither awaited nor
// compared, for a host that sends other commands than the recorded one (a capture of uwbd played
// to uwbctl).
//
// Failures: none; a Mismatch is a report, not an error. Threads: one thread at a time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <portlink/Capture.h>
#include <portlink/CaptureSource.h>

namespace velmora::portlink {

class [[gnu::visibility("default")]] CapturePlayer {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds kMismatchQuiet{50};
    static constexpr std::chrono::milliseconds kFlushGuard{50};
    // Device bytes are released at most this long before they are due.
    static constexpr std::chrono::milliseconds kLookahead{200};
    static constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

    struct Pacing {
        double speed = 1.0;        // recorded gaps are divided by this (> 0)
        bool fast = false;         // no recorded gaps at all
        unsigned baud = 0;         // line time of the device's bytes; 0: none
        bool ignore_host = false;  // the recorded timeline, without waiting for the host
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

    // What the replay waits for the host to do (waitingForHost).
    struct HostWait {
        CaptureKind kind = CaptureKind::HostSent;  // HostSent: bytes; Opened: an open
        std::size_t line = 0;                      // the record in the capture file
        CaptureBytes bytes;                        // HostSent: the bytes awaited
        CaptureBytes received;                     // HostSent: the part of them already sent
        Clock::time_point since;                   // when the host was due to act
    };

    CapturePlayer(Capture capture, Pacing pacing);
    // Plays the records of `source` (a CaptureReader, read as the replay goes).
    CapturePlayer(std::unique_ptr<CaptureSource> source, Pacing pacing);

    // Starts again at the first record (a loop); host bytes not yet matched are dropped.
    void restart();

    void hostOpened(Clock::time_point when);
    void hostWrote(uint8_t const* data, std::size_t count, Clock::time_point when);

    // The outputs that can be released by `now`, in order, each with its due time (later than
    // `now` by at most kLookahead), up to about `max_bytes` of device bytes.
    std::vector<Output> advance(Clock::time_point now, std::size_t max_bytes = kNoLimit);
    // Mismatches found since the last call.
    std::vector<Mismatch> takeMismatches();
    // When advance() should be called again although the host did nothing (a quiet period after
    // unexpected bytes ends, the next device bytes come within kLookahead, the last call stopped
    // at `max_bytes`); nothing when only the host can move the replay on.
    std::optional<Clock::time_point> wakeUp() const;

    // Every record has been played.
    bool finished() const {
        return exhausted_ && !current_;
    }
    // What the replay waits for: the H record's bytes, or nothing.
    std::optional<CaptureRecord> awaitedHostBytes() const;
    // What the replay waits for the host to do after its first open: send bytes, or open the port
    // again; nothing when it does not wait for the host.
    std::optional<HostWait> waitingForHost() const;
    CaptureHeader const& header() const;
    // Records played since the start of this pass.
    std::size_t recordsPlayed() const {
        return played_;
    }
    // A fault of the source that ended the records early (a file damaged while it played).
    std::optional<CaptureError> sourceFault() const;

private:
    // Loads the next record into current_ when there is none.
    void load();
    void consume();
    // Re-anchors the schedule: the record at capture time `recorded_us` happens at `when`.
    void anchor(Clock::time_point when, uint64_t recorded_us);
    Clock::time_point scheduled(uint64_t recorded_us) const;
    bool takeOpen();
    // For an H record: true when it has been dealt with (matched or reported).
    bool matchHost(CaptureRecord const& record, Clock::time_point now);
    void releaseDevice(CaptureRecord const& record, std::vector<Output>& out);
    void reportLeftover(Clock::time_point now);
    // When unexpected host bytes have been quiet long enough to be reported.
    std::optional<Clock::time_point> quietEnd() const;
    std::chrono::nanoseconds lineTime(std::size_t bytes) const;

    std::unique_ptr<CaptureSource> source_;
    Pacing pacing_;
    std::optional<CaptureRecord> current_;
    bool exhausted_ = false;
    std::size_t played_ = 0;
    bool needs_first_open_ = false;
    bool opened_ = false;  // an open was taken in this pass
    std::optional<Clock::time_point> release_at_;
    std::size_t wait_record_ = kNoLimit;  // the record (counted in the pass) waited at
    Clock::time_point wait_since_;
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
