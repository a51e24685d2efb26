#pragma once

// ReplayDevice: plays the device's side of a capture (portlink/Capture.h) on a pseudo-terminal,
// so that a port, a driver and a whole program run their normal code on recorded bytes. The order
// and the pace are CapturePlayer's: device bytes come at their recorded pace (scaled, or as fast
// as the line allows), and device bytes recorded after a host action wait until the host has done
// the same (opened the port, sent the same bytes), unless the pacing ignores the host. The host's
// opening of the pseudo-terminal is seen through PtyDevice.
//
// The records are taken from the source as the replay goes and handed to the line a portion at a
// time, so that a long capture read from its file (portlink::CaptureReader) plays in bounded
// memory. Between events the serving thread sleeps: it wakes for the host, for the next device
// bytes and for the notes below, never on a fixed period.
//
// Reports go to the reporter, one line each, on the serving thread: host bytes that differ from
// the capture, the end of a pass, a fault of the source, and a note when the replay has waited
// more than kWaitNote for the host (naming the bytes or the open and the capture line).
//
// Failures: the constructor throws std::system_error as PtyDevice's does. Without inotify the
// replay starts at once instead of at the host's open.
// Threads: as PtyDevice; finished() and passes() may be read from any thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <devsim/PtyDevice.h>
#include <portlink/CapturePlayer.h>
#include <portlink/CaptureSource.h>

namespace velmora::devsim {

class ReplayDevice : public PtyDevice {
public:
    using Reporter = std::function<void(std::string const&)>;

    static constexpr std::chrono::seconds kWaitNote{1};

    ReplayDevice(portlink::Capture capture, portlink::CapturePlayer::Pacing pacing, bool loop);
    // Plays the records of `source` (not null), read as the replay goes.
    ReplayDevice(std::unique_ptr<portlink::CaptureSource> source,
                 portlink::CapturePlayer::Pacing pacing, bool loop);
    ~ReplayDevice() override;

    // Set before start().
    void setReporter(Reporter reporter) { reporter_ = std::move(reporter); }

    // Passes played to their end.
    unsigned passes() const { return passes_.load(); }

protected:
    void onInput(uint8_t const* data, std::size_t count) override;
    void onTick(SteadyClock::time_point now) override;
    void onHostOpened(SteadyClock::time_point now) override;
    void onOutputWritten() override;

private:
    void pump(SteadyClock::time_point now);
    // The note on a long wait for the host; the time it is due when not yet.
    std::optional<SteadyClock::time_point> noteLongWait(SteadyClock::time_point now);
    void report(std::string const& line);

    portlink::CapturePlayer player_;
    bool loop_;
    bool ended_ = false;
    // The record (pass, records played before it) whose wait has been noted.
    std::pair<unsigned, std::size_t> noted_{~0u, 0};
    Reporter reporter_;
    std::atomic<unsigned> passes_{0};
};

}  // namespace velmora::devsim
