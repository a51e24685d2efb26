/*
 * Plays a capture back as if its device were behind the port. Openings and writes are reported to
 * the player; pump() fetches the player's output into scheduled_ and moves what is due on to
 * input_, from which read() takes its bytes. No thread is started here, so the queues move on only
 * when a call runs pump(). mutex_ guards this state, and changed_ wakes a waiting read() when the
 * port is written to or closed.
 */
#include <portlink/ReplaySerial.h>

#include <portlink/LineReading.h>
#include <algorithm>

namespace velmora::portlink {

namespace {

// Device bytes held in the port at most (released by the player, not yet read), so that a long
// capture plays in bounded memory.
constexpr std::size_t kBuffered = 64 * 1024;

CapturePlayer playerFor(std::unique_ptr<CaptureSource> source, ReplaySerial::Timing timing,
                        ReplaySerial::Host host) {
    CapturePlayer::Pacing pacing;
    if (timing == ReplaySerial::Timing::Immediate) {
        pacing.fast = true;
        pacing.baud = 0;
    } else {
        // The header is read while `source` is still held here; the return statement moves it into
        // the player.
        pacing.baud = source->header().line.baud;
    }
    pacing.ignore_host = host == ReplaySerial::Host::Ignored;
    return CapturePlayer(std::move(source), pacing);
}

}  // namespace

ReplaySerial::ReplaySerial(Capture capture, Timing timing, Host host)
    : ReplaySerial(std::make_unique<CaptureInMemory>(std::move(capture)), timing, host) {}

ReplaySerial::ReplaySerial(std::unique_ptr<CaptureSource> source, Timing timing, Host host)
    : logger_("ReplaySerial"),
      timing_(timing),
      player_(playerFor(std::move(source), timing, host)) {
    logger_->debug("Replaying a capture of a {} device", player_.header().device);
}

ReplaySerial::~ReplaySerial() = default;

// Pumps first, so that output due by now is counted. True only once the player is done and the
// host has read the last byte out of both queues.
bool ReplaySerial::finished() {
    std::lock_guard<std::mutex> lock(mutex_);
    pump(Clock::now());
    return player_.finished() && scheduled_.empty() && input_.empty();
}

std::vector<CapturePlayer::Mismatch> ReplaySerial::mismatches() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mismatches_;
}

// The caller must hold mutex_. New output is fetched before the release loop, so that what is
// already due reaches input_ in the same call.
void ReplaySerial::pump(Clock::time_point now) {
    // With 60000 bytes held the player is given a limit of 5536. The test also keeps the unsigned
    // subtraction from wrapping round.
    if (heldBytes() < kBuffered) {
        for (auto& output : player_.advance(now, kBuffered - heldBytes())) {
            scheduled_bytes_ += output.bytes.size();
            scheduled_.push_back(std::move(output));
        }
    }
    for (auto const& mismatch : player_.takeMismatches()) {
        logger_->warn("Replay: {}", mismatch.describe());
        mismatches_.push_back(mismatch);
    }
    // Only the front is looked at, so bytes keep their order even if a later output were due
    // sooner. Immediate timing ignores the due times.
    while (!scheduled_.empty() && (timing_ == Timing::Immediate || scheduled_.front().due <= now)) {
        auto const& bytes = scheduled_.front().bytes;
        input_.insert(input_.end(), bytes.begin(), bytes.end());
        // `bytes` refers into the front element, so it has to be counted off before pop_front()
        // destroys it.
        scheduled_bytes_ -= bytes.size();
        scheduled_.pop_front();
    }
}

bool ReplaySerial::open() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (open_) {
        logger_->warn("Cannot open because already open");
        return false;
    }
    open_ = true;
    player_.hostOpened(Clock::now());
    pump(Clock::now());
    changed_.notify_all();
    return true;
}

bool ReplaySerial::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) {
        return false;
    }
    // A read() that is waiting wakes, finds the port closed and returns what it has so far. The
    // queues are not emptied.
    open_ = false;
    changed_.notify_all();
    return true;
}

bool ReplaySerial::clear() {
    return isOpen();
}

bool ReplaySerial::isOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

unsigned long ReplaySerial::available() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) {
        return 0;
    }
    pump(Clock::now());
    return input_.size();
}

// Takes and releases mutex_ itself, so it must be called without the lock.
bool ReplaySerial::settable() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (open_) {
        logger_->warn("Cannot change settings while open");
        return false;
    }
    return true;
}

// On a closed port this and the setters down to setFlowcontrol() accept any value and drop it; the
// baud rate used for pacing is the one in the capture's header.
bool ReplaySerial::setPortName(std::string const&) {
    return settable();
}
bool ReplaySerial::setBaudrate(unsigned int) {
    return settable();
}
bool ReplaySerial::setParity(parity_t) {
    return settable();
}
bool ReplaySerial::setBytesize(bytesize_t) {
    return settable();
}
bool ReplaySerial::setStopbits(stopbits_t) {
    return settable();
}
bool ReplaySerial::setFlowcontrol(flowcontrol_t) {
    return settable();
}

bool ReplaySerial::setTimeout(std::chrono::milliseconds timeout) {
    if (!settable()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    timeout_ = timeout;
    return true;
}

// Holds no lock here, because read() takes it for each byte. The time-out also starts anew with
// each byte: at 50 ms, a line of 10 bytes may take nearly 500 ms.
std::string ReplaySerial::readline(unsigned long max_length, char eol) {
    if (!isOpen()) {
        return {};
    }
    return readLineByteByByte(*this, max_length, eol);
}

bool ReplaySerial::flushInput() {
    // Every device byte of a capture was read by its host, after any discarding it did.
    return isOpen();
}

bool ReplaySerial::flushOutput() {
    return isOpen();
}

unsigned long ReplaySerial::write(unsigned char const* data, unsigned long length) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) {
        logger_->warn("Cannot write because not open");
        return 0;
    }
    auto const now = Clock::now();
    // The player hears of the bytes before pump() runs, so output that they set free can be
    // fetched at once.
    player_.hostWrote(data, length, now);
    pump(now);
    changed_.notify_all();
    return length;
}

unsigned long ReplaySerial::read(unsigned char* buffer, unsigned long length) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!open_) {
        logger_->warn("Cannot read because not open");
        return 0;
    }
    // Fixed once for the whole call, so bytes that trickle in do not extend it. With a time-out of
    // 0 the first pass returns whatever is there.
    Clock::time_point const deadline = Clock::now() + timeout_;
    unsigned long got = 0;
    for (;;) {
        auto const now = Clock::now();
        pump(now);
        while (got < length && !input_.empty()) {
            buffer[got++] = input_.front();
            input_.pop_front();
        }
        if (got == length || now >= deadline || !open_) {
            return got;
        }
        // Sleeps until the earliest event: with the deadline 50 ms away and the next output due in
        // 20 ms, it wakes after 20.
        Clock::time_point until = deadline;
        if (!scheduled_.empty()) {
            until = std::min(until, scheduled_.front().due);
        }
        // The player's wake-up time counts only while there is room. With a full buffer pump()
        // does not ask the player, and a time already past would make this loop spin.
        if (auto const wake = player_.wakeUp(); wake && heldBytes() < kBuffered) {
            until = std::min(until, *wake);
        }
        // Gives up mutex_ while waiting, so that write() and close() can get in. An early wake-up
        // does no harm, as the loop checks everything again.
        changed_.wait_until(lock, until);
    }
}

}  // namespace velmora::portlink
