// uwbctl beacon listen: the remote's positions as the master beacon reports them, until the count,
// the time, Ctrl-C or a lost device ends it.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include <devices/BeaconSession.h>
#include <messages/BeaconPointMessage.h>
#include <portlink/UtcTime.h>
#include <spdlog/spdlog.h>

#include <tools/CommandPort.h>
#include <tools/Listen.h>
#include <tools/Logging.h>
#include <tools/Output.h>
#include <tools/StopSignals.h>
#include <tools/UwbdListen.h>

namespace velmora::uwbctl {

namespace {

using Clock = std::chrono::steady_clock;
// Bounds how late the watch notices a reached count, a passed deadline or a lost device.
constexpr auto kWatchStep = std::chrono::milliseconds(20);

// What the last bytes read suggest when the beacon sends the other output mode; empty otherwise.
// Text lines start "FM<tab>"; binary frames start "FM" with no tab anywhere.
std::string otherModeHint(bool binary_expected, std::string const& recent) {
    if (binary_expected && recent.find("FM\t") != std::string::npos) {
        return "the beacon seems to send text lines; try --mode text";
    }
    // Without any "FM" in the bytes there is no hint, and the report counts as plainly invalid.
    if (!binary_expected && recent.find("FM") != std::string::npos &&
        recent.find('\t') == std::string::npos) {
        return "the beacon seems to send binary frames; try --mode binary";
    }
    return {};
}

enum class StreamEnd { Done, Lost };

// An empty mode leaves the setting at its default; "binary" gives true and "text" false.
devices::SessionSettings settingsFor(std::string const& mode) {
    devices::SessionSettings settings;
    if (!mode.empty()) {
        settings.binary_output = mode == "binary";
    }
    return settings;
}

// The beacon's session reads on a thread of its own; this one watches for the end.
class BeaconListen {
public:
    // Members are initialised in the order of their declaration, so `mode_` and `port_` must stay
    // declared before `session_`, whose construction uses both. The callbacks capture `this`,
    // which ties the session to this very object.
    BeaconListen(GlobalOptions const& options, ListenOptions const& listen, std::string mode)
        : listen_(listen),
          mode_(std::move(mode)),
          format_(listenFormat(listen, options)),
          deadline_(listenDeadline(listen)),
          port_(options),
          session_(
              port_.beaconPort(), settingsFor(mode_), port_.readTimeout(),
              [this](PolarPoint2D const& point) { onPosition(point); },
              [this](std::string const& fault) { onInvalid(fault); }) {}

    void run();

private:
    void onPosition(PolarPoint2D const& point);
    void onInvalid(std::string const& conversion_fault);
    bool print(PolarPoint2D const& point);
    StreamEnd watch(StopSignals& stop, StreamNotices& notices);
    bool stopRequested(StopSignals& stop, std::chrono::milliseconds wait);

    ListenOptions const& listen_;
    std::string const mode_;
    ListenFormat const format_;
    std::optional<Clock::time_point> const deadline_;
    CommandPort port_;
    devices::BeaconSession session_;
    // Not reset after a reconnection, so the count asked for spans the whole run.
    std::atomic<uint64_t> delivered_{0};
    std::atomic<bool> finished_{false};
    // Invalid reports to tell; those in the other output mode get one hint instead.
    std::atomic<uint64_t> invalid_to_tell_{0};
    std::atomic<bool> hinted_{false};
};

void BeaconListen::onPosition(PolarPoint2D const& point) {
    // Reports can still arrive between the last wanted one and stopReading(); dropping them keeps
    // a count of 10 at ten lines.
    if (finished_.load()) {
        return;
    }
    bool const written = print(point);
    uint64_t const count = delivered_.fetch_add(1) + 1;
    // A failed write ends the listening as well, since nobody can receive further lines. A count
    // of 0 sets no limit.
    if (!written || (listen_.count > 0 && count >= static_cast<uint64_t>(listen_.count))) {
        finished_.store(true);
    }
}

// Conversion faults are logged every time. For the rest, a report either raises the one hint about
// the output mode or is counted for the watch to tell; once the hint is out, later ones are no
// longer counted.
void BeaconListen::onInvalid(std::string const& conversion_fault) {
    if (!conversion_fault.empty()) {
        spdlog::warn("skipped {}", conversion_fault);
    }
    if (hinted_.load()) {
        return;
    }
    std::string const hint = otherModeHint(session_.binaryMode(), port_.recentBytes());
    if (hint.empty()) {
        ++invalid_to_tell_;
    } else {
        notice(hint);
        hinted_.store(true);
    }
}

bool BeaconListen::print(PolarPoint2D const& point) {
    // Wall-clock time is for display only; the deadline uses the steady clock, which a change of
    // the system time does not move.
    std::string const time = portlink::utcTimestamp(std::chrono::system_clock::now());
    return format_ == ListenFormat::Json
               ? writeLine(messages::beaconPointJson(port_.portName(), time, point))
           : format_ == ListenFormat::Csv ? writeLine(messages::beaconPointCsv(time, point))
                                          : writeLine(messages::beaconPointText(time, point));
}

// The wait is also the watch loop's pause. Without a deadline only the signal can make this true.
bool BeaconListen::stopRequested(StopSignals& stop, std::chrono::milliseconds wait) {
    return stop.wait(wait) || (deadline_ && Clock::now() >= *deadline_);
}

// The end conditions are tested before the loss of the device, so a run that has its count ends as
// Done even if the device vanishes at the same moment.
StreamEnd BeaconListen::watch(StopSignals& stop, StreamNotices& notices) {
    while (!finished_.load() && !stopRequested(stop, kWatchStep)) {
        if (port_.lost()) {
            return StreamEnd::Lost;
        }
        // Silent means nothing at all came; reports that are not understood are counted apart.
        auto const counters = session_.counters();
        notices.check(counters.frames + counters.invalid + counters.skipped_bytes,
                      invalid_to_tell_.load());
    }
    return StreamEnd::Done;
}

// Sets the output mode, then alternates between reading and waiting for a lost device until the
// watch reports Done. Reading is stopped before each decision, so a wait for the device does not
// overlap with the session's reading.
void BeaconListen::run() {
    if (!session_.applyOutputMode()) {
        throw port_.deviceFailure("the beacon did not switch to " + mode_ + " output");
    }
    // When even the header cannot be written, there is no point in starting to read.
    if (format_ == ListenFormat::Csv && !writeLine(messages::beaconPointCsvHeader())) {
        return;
    }
    // Blocks Ctrl-C before the reading thread starts, so only the watch takes it.
    StopSignals stop;
    DriverLogMute const mute;
    StreamNotices notices(port_.portName(), "the beacon", "reports", port_.readTimeout() * 2);
    bool heard = false;
    for (;;) {
        port_.unbound();
        session_.startReading();
        StreamEnd const end = watch(stop, notices);
        session_.stopReading(false);
        // Taken after the stop, so what came in since the watch's last look still counts.
        auto const counters = session_.counters();
        // Anything received counts, even bytes that formed no report: 0 frames, 0 invalid and 12
        // skipped bytes set it. Once true, it stays true across reconnections.
        heard = heard || counters.frames + counters.invalid + counters.skipped_bytes > 0;
        if (end == StreamEnd::Done) {
            break;
        }
        if (!listen_.reconnect) {
            throw CommandFailure(kDeviceFailed, "device lost: " + port_.portName());
        }
        // The output mode is handed over as a step to repeat for the returned device. When the
        // wait is given up, the run ends here without the test for silence below.
        if (!awaitDevice(port_, stop, deadline_, [this] { return session_.applyOutputMode(); })) {
            return;
        }
        notices.restartSilence();
    }
    // Applies after Ctrl-C or a passed deadline too: a run that received nothing ends as a
    // failure.
    if (!heard) {
        throw port_.deviceFailure("the beacon sent no position report");
    }
}

}  // namespace

// Through uwbd the serial port is not opened here, and an explicit mode is refused rather than
// ignored, so the user learns that it has no effect.
void runBeaconListen(GlobalOptions const& options, ListenOptions const& listen,
                     std::string const& mode) {
    if (options.through_uwbd) {
        if (!mode.empty()) {
            throw CommandFailure(kWrongUsage,
                                 "--mode does not apply through uwbd, which reads the beacon in "
                                 "the output mode of its own configuration");
        }
        runUwbdListen(options, listen, devices::DeviceKind::Beacon);
        return;
    }
    // The temporary lives until run() returns, so its reference to `listen` stays valid
    // throughout.
    BeaconListen(options, listen, mode).run();
}

}  // namespace velmora::uwbctl
