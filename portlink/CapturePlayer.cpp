/*
 * Turns capture records into device bytes with due times, moving past host records only when
 * queued host events satisfy them. hostOpened() and hostWrote() merely queue opens and bytes;
 * advance() does the work on current_, the one record held at a time, and calls consume() once it
 * is dealt with. Taking an open or settling host bytes ends in anchor(), which ties a capture time
 * to a clock time so that scheduled() can place the records that follow. A caller reports host
 * events, calls advance(), and calls it again at wakeUp() or after the next host event.
 */
#include <portlink/CapturePlayer.h>

#include <algorithm>

namespace velmora::portlink {

std::string CapturePlayer::Mismatch::describe() const {
    if (line == 0) {
        return "host bytes after the end of the capture: " + hexBytes(got);
    }
    return "line " + std::to_string(line) + ": expected host bytes " + hexBytes(expected) +
           ", got " + (got.empty() ? std::string("nothing") : hexBytes(got));
}

CapturePlayer::CapturePlayer(Capture capture, Pacing pacing)
    : CapturePlayer(std::make_unique<CaptureInMemory>(std::move(capture)), pacing) {}

CapturePlayer::CapturePlayer(std::unique_ptr<CaptureSource> source, Pacing pacing)
    : source_(std::move(source)), pacing_(pacing) {
    // The negated test also catches NaN, which `speed <= 0.0` would let through to the division in
    // scheduled().
    if (!(pacing_.speed > 0.0)) {
        pacing_.speed = 1.0;
    }
    restart();
}

// opens_, mismatches_ and line_free_ are kept: an open already queued can start the new pass, and
// new outputs still line up behind bytes already released.
void CapturePlayer::restart() {
    current_.reset();
    exhausted_ = !source_->rewind();
    played_ = 0;
    load();
    // A capture that begins with an O record waits at that record instead; setting this flag as
    // well would demand two opens.
    needs_first_open_ = !current_ || current_->kind != CaptureKind::Opened;
    opened_ = false;
    input_.clear();
    flushed_.reset();
    release_at_.reset();
    wait_record_ = kNoLimit;
}

void CapturePlayer::load() {
    if (current_ || exhausted_) {
        return;
    }
    CaptureRecord record;
    if (source_->next(record)) {
        current_ = std::move(record);
    } else {
        exhausted_ = true;
    }
}

// The reset must come first, because load() does nothing while current_ is set. played_ doubles as
// the index of current_, which is how advance() notices a new record.
void CapturePlayer::consume() {
    current_.reset();
    ++played_;
    load();
}

CaptureHeader const& CapturePlayer::header() const {
    return source_->header();
}

std::optional<CaptureError> CapturePlayer::sourceFault() const {
    return source_->fault();
}

void CapturePlayer::hostOpened(Clock::time_point when) {
    // A new session: what the host sent before it does not count.
    input_.clear();
    if (pacing_.ignore_host && opened_) {
        return;  // the timeline goes on; only the next pass starts at an open
    }
    opens_.push_back(when);
}

void CapturePlayer::hostWrote(uint8_t const* data, std::size_t count, Clock::time_point when) {
    if (count == 0 || pacing_.ignore_host) {
        return;
    }
    input_.insert(input_.end(), data, data + count);
    // Each write restarts the quiet period, so a command arriving in pieces is judged only after
    // its last piece.
    last_input_ = when;
}

std::optional<CaptureRecord> CapturePlayer::awaitedHostBytes() const {
    if (current_ && current_->kind == CaptureKind::HostSent && !pacing_.ignore_host) {
        return current_;
    }
    return std::nullopt;
}

std::optional<CapturePlayer::HostWait> CapturePlayer::waitingForHost() const {
    // Until advance() has looked at this record, wait_record_ differs from played_ and wait_since_
    // still belongs to an earlier one.
    if (!current_ || !opened_ || pacing_.ignore_host || wait_record_ != played_) {
        return std::nullopt;
    }
    if (current_->kind == CaptureKind::HostSent) {
        std::size_t const matched = std::min(current_->bytes.size(), input_.size());
        return HostWait{
            CaptureKind::HostSent, current_->line, current_->bytes,
            CaptureBytes(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(matched)),
            wait_since_};
    }
    if (current_->kind == CaptureKind::Opened && opens_.empty()) {
        return HostWait{CaptureKind::Opened, current_->line, {}, {}, wait_since_};
    }
    return std::nullopt;
}

void CapturePlayer::anchor(Clock::time_point when, uint64_t recorded_us) {
    anchor_time_ = when;
    anchor_us_ = recorded_us;
    // Only ever moves forward, so a new anchor cannot make outputs overlap bytes already released.
    line_free_ = std::max(line_free_, when);
}

CapturePlayer::Clock::time_point CapturePlayer::scheduled(uint64_t recorded_us) const {
    // Records at or before the anchor fall on the anchor itself, which also keeps the unsigned
    // subtraction below from wrapping. With the anchor at 1000000 us, a record at 1500000 us and
    // speed 2, the result is 250 ms after the anchor.
    if (pacing_.fast || recorded_us <= anchor_us_) {
        return anchor_time_;
    }
    std::chrono::duration<double, std::micro> const gap(
        static_cast<double>(recorded_us - anchor_us_) / pacing_.speed);
    return anchor_time_ + std::chrono::duration_cast<Clock::duration>(gap);
}

std::chrono::nanoseconds CapturePlayer::lineTime(std::size_t bytes) const {
    if (pacing_.baud == 0) {
        return std::chrono::nanoseconds(0);
    }
    // Multiplies before dividing to keep precision: 12 bytes at 115200 baud take 1041666 ns.
    return std::chrono::nanoseconds(static_cast<uint64_t>(bytes) * 10ULL * 1000000000ULL /
                                    pacing_.baud);
}

bool CapturePlayer::takeOpen() {
    if (opens_.empty()) {
        return false;
    }
    Clock::time_point const when = opens_.front();
    opens_.pop_front();
    // Without a leading O record, current_ is the first record here, so its own time is tied to
    // the open and any recorded delay before it disappears.
    anchor(when, current_ ? current_->time_us : anchor_us_);
    opened_ = true;
    return true;
}

bool CapturePlayer::matchHost(CaptureRecord const& record, Clock::time_point now) {
    CaptureBytes const& expected = record.bytes;
    // Only the common prefix is compared, so empty input counts as matching so far. For expected
    // 91 DF E7, input 91 DF waits for more, 91 DF E7 11 matches and leaves 11 for the next H
    // record, and 91 00 becomes a mismatch once the host is quiet.
    std::size_t const compared = std::min(expected.size(), input_.size());
    bool const same = std::equal(
        expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(compared), input_.begin());
    if (same) {
        if (input_.size() < expected.size()) {
            return false;  // the rest of the command is still on its way
        }
        input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(expected.size()));
        // The host may have sent this command before the current anchor; the maximum keeps the
        // schedule from stepping back.
        anchor(std::max(last_input_, anchor_time_), record.time_us);
        return true;
    }
    if (now - last_input_ < kMismatchQuiet) {
        return false;  // let the host finish what it is sending
    }
    mismatches_.push_back(
        Mismatch{record.line, expected, CaptureBytes(input_.begin(), input_.end())});
    // Everything queued is dropped, not just the expected length, so the next H record starts with
    // fresh input.
    input_.clear();
    anchor(std::max(last_input_, anchor_time_), record.time_us);
    return true;
}

void CapturePlayer::releaseDevice(CaptureRecord const& record, std::vector<Output>& out) {
    Clock::time_point due = std::max(scheduled(record.time_us), line_free_);
    if (flushed_) {
        // The guard is the shorter of the two times: a recorded gap of 20 ms gives 20 ms, one of
        // 300 ms gives kFlushGuard, 50 ms. Clearing flushed_ applies it only to the first D record
        // after the flush.
        auto const recorded_gap = std::chrono::microseconds(
            record.time_us > flushed_->second ? record.time_us - flushed_->second : 0);
        auto const guard = std::min<Clock::duration>(recorded_gap, kFlushGuard);
        due = std::max(due, flushed_->first + guard);
        flushed_.reset();
    }
    line_free_ = due + lineTime(record.bytes.size());
    out.push_back(Output{record.bytes, due, record.line});
}

void CapturePlayer::reportLeftover(Clock::time_point now) {
    if (!input_.empty() && now - last_input_ >= kMismatchQuiet) {
        mismatches_.push_back(Mismatch{0, {}, CaptureBytes(input_.begin(), input_.end())});
        input_.clear();
    }
}

std::vector<CapturePlayer::Output> CapturePlayer::advance(Clock::time_point now,
                                                          std::size_t max_bytes) {
    std::vector<Output> out;
    // Set again below only if this call stops at a device record; a stale time would make wakeUp()
    // fire for nothing.
    release_at_.reset();
    if (needs_first_open_) {
        if (!takeOpen()) {
            return out;
        }
        needs_first_open_ = false;
    }
    std::size_t released = 0;
    while (current_) {
        CaptureRecord const& record = *current_;
        if (wait_record_ != played_) {
            // A new record: from here on the host is late once its recorded time has passed.
            wait_record_ = played_;
            wait_since_ = std::max(now, scheduled(record.time_us));
        }
        bool const passed_over =
            pacing_.ignore_host && (record.kind == CaptureKind::HostSent ||
                                    (record.kind == CaptureKind::Opened && opened_));
        if (!passed_over) {
            switch (record.kind) {
                case CaptureKind::Opened:
                    if (!takeOpen()) {
                        return out;
                    }
                    break;
                case CaptureKind::HostSent:
                    if (!matchHost(record, now)) {
                        return out;
                    }
                    break;
                case CaptureKind::DeviceSent: {
                    // Tested before a whole record is released, so the total may exceed the limit:
                    // with a limit of 100 and records of 60 bytes, two go out and the third waits.
                    if (released >= max_bytes) {
                        release_at_ = now;  // more at once, when the caller has room
                        return out;
                    }
                    Clock::time_point const due = std::max(scheduled(record.time_us), line_free_);
                    if (due > now + kLookahead) {
                        // If the bytes are due in 500 ms, the caller is woken in 300 ms, when they
                        // enter the lookahead.
                        release_at_ = due - kLookahead;
                        return out;
                    }
                    releaseDevice(record, out);
                    released += record.bytes.size();
                    break;
                }
                case CaptureKind::InputFlushed:
                    // An F record is passed without waiting for its time; only its scheduled
                    // moment is remembered for the next D record.
                    flushed_.emplace(std::max(scheduled(record.time_us), line_free_),
                                     record.time_us);
                    break;
                case CaptureKind::Closed:
                    break;
            }
        }
        // `record` refers into current_ and is invalid after this call.
        consume();
    }
    reportLeftover(now);
    return out;
}

std::vector<CapturePlayer::Mismatch> CapturePlayer::takeMismatches() {
    std::vector<Mismatch> out;
    out.swap(mismatches_);
    return out;
}

std::optional<CapturePlayer::Clock::time_point> CapturePlayer::wakeUp() const {
    auto const quiet = quietEnd();
    if (release_at_ && quiet) {
        return std::min(*release_at_, *quiet);
    }
    return release_at_ ? release_at_ : quiet;
}

// Mirrors the tests in matchHost() and reportLeftover(), so that a wake-up is asked for only when
// they would report something. Input that matches so far, or that sits before a record of another
// kind, needs no timer.
std::optional<CapturePlayer::Clock::time_point> CapturePlayer::quietEnd() const {
    if (input_.empty() || needs_first_open_) {
        return std::nullopt;
    }
    if (current_) {
        CaptureRecord const& record = *current_;
        if (record.kind != CaptureKind::HostSent) {
            return std::nullopt;
        }
        std::size_t const compared = std::min(record.bytes.size(), input_.size());
        if (std::equal(record.bytes.begin(),
                       record.bytes.begin() + static_cast<std::ptrdiff_t>(compared),
                       input_.begin())) {
            return std::nullopt;
        }
    }
    return last_input_ + kMismatchQuiet;
}

}  // namespace velmora::portlink
