#pragma once

// ReplayDevice: plays the device's side of a capture (portlink/Capture.h) on a pseudo-terminal,
// so that a port, a driver and a whole program run their normal code on recorded bytes. The order
// and the pace are CapturePlayer's: device bytes come at their recorded pace (scaled, or as fast
// as the line allows), and device bytes recorded after a host action wait until the host has done
// the same (opened the port, sent the same bytes). The host's opening of the pseudo-terminal is
// seen through inotify on the device path.
//
// Reports (host bytes that differ from the capture, the end of a pass) go to the reporter, one
// line each, on the serving thread.
//
// Failures: the constructor throws std::system_error as PtyDevice's does. Without inotify the
// replay starts at once instead of at the host's open.
// Threads: as PtyDevice; finished() and passes() may be read from any thread.

#include <atomic>
#include <functional>
#include <string>

#include <devsim/PtyDevice.h>
#include <portlink/CapturePlayer.h>

namespace velmora::devsim {

class ReplayDevice : public PtyDevice {
public:
    using Reporter = std::function<void(std::string const&)>;

    ReplayDevice(portlink::Capture capture, portlink::CapturePlayer::Pacing pacing, bool loop);
    ~ReplayDevice() override;

    // Set before start().
    void setReporter(Reporter reporter) { reporter_ = std::move(reporter); }

    // Passes played to their end.
    unsigned passes() const { return passes_.load(); }

protected:
    void onInput(uint8_t const* data, std::size_t count) override;
    void onTick(SteadyClock::time_point now) override;

private:
    void takeOpenEvents(SteadyClock::time_point now);
    void pump(SteadyClock::time_point now);
    void report(std::string const& line);

    portlink::CapturePlayer player_;
    bool loop_;
    bool ended_ = false;
    int inotify_fd_ = -1;
    Reporter reporter_;
    std::atomic<unsigned> passes_{0};
};

}  // namespace velmora::devsim
