/*
 * Feeds a capture's device bytes from player_ to the pseudo-terminal. Host opens, host bytes,
 * ticks and finished writes lead to pump, which queues what the player releases, passes on its
 * reports and asks through tickAt for its next run. No periodic tick is set, so the replay moves
 * on only by these events and the times pump asks for.
 */
#include <devsim/ReplayDevice.h>

#include <algorithm>
#include <optional>

namespace velmora::devsim {

namespace {

// Device bytes handed to the line ahead of time at most: enough for a burst at any line speed,
// little beside a capture of any size.
constexpr std::size_t kQueuedBytes = 64 * 1024;

}  // namespace

ReplayDevice::ReplayDevice(portlink::Capture capture, portlink::CapturePlayer::Pacing pacing,
                           bool loop)
    : ReplayDevice(std::make_unique<portlink::CaptureInMemory>(std::move(capture)), pacing, loop) {}

ReplayDevice::ReplayDevice(std::unique_ptr<portlink::CaptureSource> source,
                           portlink::CapturePlayer::Pacing pacing, bool loop)
    : player_(std::move(source), pacing), loop_(loop) {
    // Without open events onHostOpened would not come, and a capture that begins by waiting for
    // the open would stay there.
    if (!seesOpens()) {
        player_.hostOpened(SteadyClock::now());
    }
}

ReplayDevice::~ReplayDevice() {
    stop();
}

void ReplayDevice::report(std::string const& line) {
    if (reporter_) {
        reporter_(line);
    }
}

void ReplayDevice::onHostOpened(SteadyClock::time_point now) {
    player_.hostOpened(now);
    pump(now);
}

void ReplayDevice::onInput(uint8_t const* data, std::size_t count) {
    auto const now = SteadyClock::now();
    player_.hostWrote(data, count, now);
    pump(now);
}

void ReplayDevice::onTick(SteadyClock::time_point now) {
    pump(now);
}

void ReplayDevice::onOutputWritten() {
    // The line took a portion: the next one may follow.
    if (queuedBytes() < kQueuedBytes / 2) {
        pump(SteadyClock::now());
    }
}

// Returns a time only while the note is still to come. It returns nothing when there is no wait,
// when this wait was noted before, or when the note has just been reported.
std::optional<SteadyClock::time_point> ReplayDevice::noteLongWait(SteadyClock::time_point now) {
    auto const wait = player_.waitingForHost();
    // The pass number keeps the same record in two passes of a loop apart, so each pass can have
    // its own note.
    std::pair<unsigned, std::size_t> const at{passes_.load(), player_.recordsPlayed()};
    if (!wait || noted_ == at) {
        return std::nullopt;
    }
    // For a wait that began at 10.0 s, a call at 10.4 s returns 11.0 s; the tick then asked for
    // reports it.
    if (now < wait->since + kWaitNote) {
        return wait->since + kWaitNote;
    }
    noted_ = at;
    std::string what;
    if (wait->kind == portlink::CaptureKind::Opened) {
        what = "to open the port again";
    } else {
        what = "to send " + portlink::hexBytes(wait->bytes);
        if (!wait->received.empty()) {
            what += " (got " + portlink::hexBytes(wait->received) + " so far)";
        }
    }
    auto const waited = std::chrono::duration_cast<std::chrono::seconds>(now - wait->since);
    report("line " + std::to_string(wait->line) + ": waited " + std::to_string(waited.count()) +
           " s for the host " + what +
           "; the device's recorded bytes after it wait until it does (--ignore-host plays them "
           "on their recorded timeline)");
    return std::nullopt;
}

void ReplayDevice::pump(SteadyClock::time_point now) {
    std::size_t const queued = queuedBytes();
    if (queued < kQueuedBytes) {
        // The player may release only what still fits: with 60000 bytes queued, 5536 more.
        for (auto& output : player_.advance(now, kQueuedBytes - queued)) {
            sendAt(std::move(output.bytes), output.due);
        }
    }
    for (auto const& mismatch : player_.takeMismatches()) {
        report(mismatch.describe());
    }
    // ended_ keeps the end from being reported again by later calls; a loop clears it after
    // restarting the player.
    if (player_.finished() && !ended_) {
        // Afterwards the device stays silent; host bytes that come later are still reported.
        ended_ = true;
        if (auto const fault = player_.sourceFault()) {
            report("the capture ends early: " + fault->describe());
        }
        passes_.fetch_add(1);
        report("played the whole capture (" + std::to_string(player_.recordsPlayed()) +
               " records)" + (loop_ ? "; again from the start at the next open" : ""));
        if (loop_) {
            player_.restart();
            ended_ = false;
        }
    }
    // Wake for the player (unless the line is full: onOutputWritten comes then) or the note.
    std::optional<SteadyClock::time_point> wake;
    if (queuedBytes() < kQueuedBytes) {
        wake = player_.wakeUp();
    }
    if (auto const note = noteLongWait(now)) {
        wake = wake ? std::min(*wake, *note) : *note;
    }
    // tickAt holds a single time and a later call replaces it, so both wake-ups are merged into
    // the earlier one first.
    if (wake) {
        tickAt(*wake);
    }
}

}  // namespace velmora::devsim
