#include <portlink/CapturePlayer.h>

#include <algorithm>

namespace velmora::portlink {

namespace {

bool needsOpenFirst(Capture const& capture) {
    return capture.records.empty() || capture.records.front().kind != CaptureKind::Opened;
}

}  // namespace

std::string CapturePlayer::Mismatch::describe() const {
    if (line == 0) {
        return "host bytes after the end of the capture: " + hexBytes(got);
    }
    return "line " + std::to_string(line) + ": expected host bytes " + hexBytes(expected) +
           ", got " + (got.empty() ? std::string("nothing") : hexBytes(got));
}

CapturePlayer::CapturePlayer(Capture capture, Pacing pacing)
    : capture_(std::move(capture)), pacing_(pacing) {
    if (!(pacing_.speed > 0.0)) {
        pacing_.speed = 1.0;
    }
    restart();
}

void CapturePlayer::restart() {
    next_ = 0;
    needs_first_open_ = needsOpenFirst(capture_);
    input_.clear();
    flushed_.reset();
}

void CapturePlayer::hostOpened(Clock::time_point when) {
    // A new session: what the host sent before it does not count.
    input_.clear();
    opens_.push_back(when);
}

void CapturePlayer::hostWrote(uint8_t const* data, std::size_t count, Clock::time_point when) {
    if (count == 0) {
        return;
    }
    input_.insert(input_.end(), data, data + count);
    last_input_ = when;
}

std::optional<CaptureRecord> CapturePlayer::awaitedHostBytes() const {
    if (!finished() && capture_.records[next_].kind == CaptureKind::HostSent) {
        return capture_.records[next_];
    }
    return std::nullopt;
}

void CapturePlayer::anchor(Clock::time_point when, uint64_t recorded_us) {
    anchor_time_ = when;
    anchor_us_ = recorded_us;
    line_free_ = std::max(line_free_, when);
}

CapturePlayer::Clock::time_point CapturePlayer::scheduled(uint64_t recorded_us) const {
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
    return std::chrono::nanoseconds(static_cast<uint64_t>(bytes) * 10ULL * 1000000000ULL /
                                    pacing_.baud);
}

bool CapturePlayer::takeOpen() {
    if (opens_.empty()) {
        return false;
    }
    Clock::time_point const when = opens_.front();
    opens_.pop_front();
    anchor(when, next_ < capture_.records.size() ? capture_.records[next_].time_us : anchor_us_);
    return true;
}

bool CapturePlayer::matchHost(CaptureRecord const& record, Clock::time_point now) {
    CaptureBytes const& expected = record.bytes;
    std::size_t const compared = std::min(expected.size(), input_.size());
    bool const same = std::equal(
        expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(compared), input_.begin());
    if (same) {
        if (input_.size() < expected.size()) {
            return false;  // the rest of the command is still on its way
        }
        input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(expected.size()));
        anchor(std::max(last_input_, anchor_time_), record.time_us);
        return true;
    }
    if (now - last_input_ < kMismatchQuiet) {
        return false;  // let the host finish what it is sending
    }
    mismatches_.push_back(
        Mismatch{record.line, expected, CaptureBytes(input_.begin(), input_.end())});
    input_.clear();
    anchor(std::max(last_input_, anchor_time_), record.time_us);
    return true;
}

void CapturePlayer::releaseDevice(CaptureRecord const& record, std::vector<Output>& out) {
    Clock::time_point due = std::max(scheduled(record.time_us), line_free_);
    if (flushed_) {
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

std::vector<CapturePlayer::Output> CapturePlayer::advance(Clock::time_point now) {
    std::vector<Output> out;
    if (needs_first_open_) {
        if (!takeOpen()) {
            return out;
        }
        needs_first_open_ = false;
    }
    while (!finished()) {
        CaptureRecord const& record = capture_.records[next_];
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
            case CaptureKind::DeviceSent:
                releaseDevice(record, out);
                break;
            case CaptureKind::InputFlushed:
                flushed_.emplace(std::max(scheduled(record.time_us), line_free_), record.time_us);
                break;
            case CaptureKind::Closed:
                break;
        }
        ++next_;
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
    if (input_.empty() || needs_first_open_) {
        return std::nullopt;
    }
    if (!finished()) {
        CaptureRecord const& record = capture_.records[next_];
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
