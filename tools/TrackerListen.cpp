// uwbctl rtls listen: a tracker's frames as they come, until the count, the time, Ctrl-C or a lost
// device ends it.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

#include <anchornet/RtlsDevice.h>
#include <devices/RtlsSession.h>
#include <messages/TrackerFrameMessage.h>
#include <portlink/UtcTime.h>

#include <tools/Listen.h>
#include <tools/Logging.h>
#include <tools/Output.h>
#include <tools/RtlsLink.h>
#include <tools/StopSignals.h>
#include <tools/TrackPrinter.h>
#include <tools/UwbdListen.h>

namespace velmora::uwbctl {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kWatchStep = std::chrono::milliseconds(20);

// A read waits at least twice the update time, so a tracker that keeps its time never times out.
std::chrono::milliseconds streamTimeout(std::chrono::milliseconds least, unsigned update_time_ms) {
    return std::max(least, std::chrono::milliseconds(2L * update_time_ms));
}

enum class StreamEnd { Done, Lost };

class TrackerListen {
public:
    TrackerListen(GlobalOptions const& options, ListenOptions const& listen)
        : options_(options),
          listen_(listen),
          format_(listenFormat(listen, options)),
          deadline_(listenDeadline(listen)),
          link_(options) {
        if (listen.filter || !listen.site.empty()) {
            std::optional<tracking::Site> site;
            if (!listen.site.empty()) {
                site = loadSite(listen.site);
            }
            track_.emplace(format_, link_.commandPort().portName(), std::move(site));
        }
    }

    void run();

private:
    void setUp();
    void onFrame(RtlsDevice::tracker_msg_t const& frame);
    StreamEnd watch(StopSignals& stop, StreamNotices& notices);
    bool stopRequested(StopSignals& stop, std::chrono::milliseconds wait);

    GlobalOptions const& options_;
    ListenOptions const& listen_;
    ListenFormat const format_;
    std::optional<Clock::time_point> const deadline_;
    RtlsLink link_;
    bool switched_on_ = false;
    // What the session restores on exit: a stream found off is switched off again.
    devices::DeviceMemory memory_;
    std::unique_ptr<devices::RtlsSession> reader_;
    std::atomic<int> delivered_{0};
    std::atomic<bool> finished_{false};
    std::optional<TrackPrinter> track_;  // with --filter or --site
};

void TrackerListen::setUp() {
    RtlsDevice& device = link_.device();
    link_.requireKind(Needs::Tracker, "listening");
    auto const timeout =
        streamTimeout(std::chrono::milliseconds(options_.timeout_ms), device.updateTimeMs());
    if (timeout != link_.commandPort().readTimeout()) {
        link_.commandPort().reopenWithTimeout(timeout);
    }
    // A stream that was switched off only to read the report was on: it stays on at the end.
    switched_on_ = !device.trackerStreamEnabled() && !link_.quieted();
    if (!device.trackerStreamEnabled()) {
        link_.require(device.enableTrackerStream(), "the device did not switch its stream on");
    }
}

void TrackerListen::onFrame(RtlsDevice::tracker_msg_t const& frame) {
    // The driver calls back right after the line's last byte.
    auto const steady = Clock::now();
    std::string const time = portlink::utcTimestamp(std::chrono::system_clock::now());
    if (finished_.load()) {
        return;
    }
    messages::TrackerFrameContext const context{link_.commandPort().portName(), time,
                                                listen_.anchor_values};
    bool const written =
        track_                          ? track_->frame(frame, time, steady)
        : format_ == ListenFormat::Json ? writeLine(messages::trackerFrameJson(context, frame))
        : format_ == ListenFormat::Csv  ? writeLine(messages::trackerFrameCsv(context, frame))
                                        : writeLine(messages::trackerFrameText(time, frame));
    int const count = delivered_.fetch_add(1) + 1;
    if (!written || (listen_.count > 0 && count >= listen_.count)) {
        finished_.store(true);
    }
}

bool TrackerListen::stopRequested(StopSignals& stop, std::chrono::milliseconds wait) {
    return stop.wait(wait) || (deadline_ && Clock::now() >= *deadline_);
}

StreamEnd TrackerListen::watch(StopSignals& stop, StreamNotices& notices) {
    while (!finished_.load() && !stopRequested(stop, kWatchStep)) {
        if (link_.commandPort().lost()) {
            return StreamEnd::Lost;
        }
        auto const counters = reader_->counters();
        notices.check(counters.frames, counters.invalid);
    }
    return StreamEnd::Done;
}

void TrackerListen::run() {
    setUp();
    std::string const header =
        track_ ? TrackPrinter::csvHeader() : messages::trackerFrameCsvHeader(listen_.anchor_values);
    if (format_ == ListenFormat::Csv && !writeLine(header)) {
        return;
    }
    memory_.found_streaming = !switched_on_;
    reader_ = std::make_unique<devices::RtlsSession>(
        link_.commandPort().rtlsPort(), link_.driver(), devices::SessionSettings{}, memory_,
        [this](RtlsDevice::tracker_msg_t const& frame) { onFrame(frame); });

    // Blocks Ctrl-C before the stream thread starts, so only the watch takes it.
    StopSignals stop;
    DriverLogMute const mute;
    StreamNotices notices(link_.commandPort().portName(), "the tracker", "frames",
                          link_.commandPort().readTimeout());
    for (;;) {
        link_.unbound();
        link_.require(reader_->startReading(), "the stream reader did not start");
        StreamEnd const end = watch(stop, notices);
        reader_->stopReading(false);
        if (end == StreamEnd::Done) {
            break;
        }
        if (track_) {
            track_->lost();  // the stream thread has stopped
        }
        if (!listen_.reconnect) {
            throw CommandFailure(kDeviceFailed, "device lost: " + link_.commandPort().portName());
        }
        bool const back = awaitDevice(link_.commandPort(), stop, deadline_, [&] {
            return !switched_on_ || link_.device().enableTrackerStream();
        });
        if (!back) {
            return;  // Ctrl-C or --seconds while the device was away
        }
        notices.restartSilence();
    }
    reader_->stopReading(true);  // a stream this listen switched on goes off again
}

}  // namespace

void runTrackerListen(GlobalOptions const& options, ListenOptions const& listen) {
    if (options.through_uwbd) {
        runUwbdListen(options, listen, devices::DeviceKind::Rtls);
        return;
    }
    TrackerListen(options, listen).run();
}

}  // namespace velmora::uwbctl
