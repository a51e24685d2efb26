// uwbctl beacon listen: the remote's positions as the master beacon reports them, until the count,
// the time, Ctrl-C or a lost device ends it.

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include <devices/BeaconExchange.h>
#include <devices/BeaconStream.h>
#include <portlink/UtcTime.h>
#include <spdlog/spdlog.h>
#include <tandry/TandryMasterBeacon.h>

#include "BeaconFormat.h"
#include "CommandPort.h"
#include "Listen.h"
#include "Logging.h"
#include "Output.h"
#include "StopSignals.h"

namespace velmora::uwbctl {

namespace {

using Clock = std::chrono::steady_clock;

// What the last bytes read suggest when the beacon sends the other output mode; empty otherwise.
// Text lines start "FM<tab>"; binary frames start "FM" with no tab anywhere.
std::string otherModeHint(bool binary_expected, std::string const& recent) {
    if (binary_expected && recent.find("FM\t") != std::string::npos) {
        return "the beacon seems to send text lines; try --mode text";
    }
    if (!binary_expected && recent.find("FM") != std::string::npos &&
        recent.find('\t') == std::string::npos) {
        return "the beacon seems to send binary frames; try --mode binary";
    }
    return {};
}

class BeaconListen {
public:
    BeaconListen(GlobalOptions const& options, ListenOptions const& listen, std::string mode)
        : listen_(listen),
          mode_(std::move(mode)),
          format_(listenFormat(listen, options)),
          deadline_(listenDeadline(listen)),
          session_(options),
          answers_(session_.beaconPort()),
          beacon_(answers_),
          stream_(beacon_, session_.readTimeout()) {}

    void run();

private:
    bool switchMode();
    // One report read; false when it made no position.
    bool readOne(PolarPoint2D& point);
    bool print(PolarPoint2D const& point);
    bool stopRequested(StopSignals& stop);

    ListenOptions const& listen_;
    std::string const mode_;
    ListenFormat const format_;
    std::optional<Clock::time_point> const deadline_;
    CommandPort session_;
    std::shared_ptr<devices::BeaconAnswerPort> answers_;
    TandryMasterBeacon beacon_;
    devices::BeaconStream stream_;
    uint64_t delivered_ = 0;
    // Reports in the other output mode, told once as a hint instead of counted as invalid.
    uint64_t other_mode_ = 0;
    bool hinted_ = false;
};

bool BeaconListen::switchMode() {
    if (mode_.empty()) {
        return true;
    }
    bool const text = mode_ == "text";
    return devices::sendBeaconSetting(
        *answers_, [&] { return text ? beacon_.printoutModeText() : beacon_.printoutModeBin(); });
}

bool BeaconListen::readOne(PolarPoint2D& point) {
    auto const report = stream_.next(point);
    if (report != devices::BeaconStream::Report::Invalid) {
        return report == devices::BeaconStream::Report::Position;
    }
    if (!stream_.conversionFault().empty()) {
        spdlog::warn("skipped {}", stream_.conversionFault());
        return false;
    }
    // Reports in the other mode get one hint instead of a count of invalid reports.
    if (!hinted_) {
        std::string const hint = otherModeHint(beacon_.binaryMode(), session_.recentBytes());
        if (!hint.empty()) {
            notice(hint);
            hinted_ = true;
            other_mode_ = stream_.counters().invalid - 1;  // this report is no invalid one
        }
    }
    return false;
}

bool BeaconListen::print(PolarPoint2D const& point) {
    std::string const time = portlink::utcTimestamp(std::chrono::system_clock::now());
    return format_ == ListenFormat::Json  ? writeJson(positionJson(point, time))
           : format_ == ListenFormat::Csv ? writeLine(positionCsv(point, time))
                                          : writeLine(positionText(point, time));
}

bool BeaconListen::stopRequested(StopSignals& stop) {
    return stop.wait(std::chrono::milliseconds(0)) || (deadline_ && Clock::now() >= *deadline_);
}

void BeaconListen::run() {
    if (!switchMode()) {
        throw session_.deviceFailure("the beacon did not switch to " + mode_ + " output");
    }
    if (format_ == ListenFormat::Csv && !writeLine(positionCsvHeader())) {
        return;
    }
    StopSignals stop;
    DriverLogMute const mute;
    StreamNotices notices(session_.portName(), "the beacon", "reports", session_.readTimeout() * 2);
    session_.unbound();
    stream_.restart();
    while (listen_.count == 0 || delivered_ < static_cast<uint64_t>(listen_.count)) {
        if (stopRequested(stop)) {
            break;
        }
        if (session_.lost()) {
            if (!listen_.reconnect) {
                throw CommandFailure(kDeviceFailed, "device lost: " + session_.portName());
            }
            if (!awaitDevice(session_, stop, deadline_, [this] { return switchMode(); })) {
                return;
            }
            notices.restartSilence();
        }
        PolarPoint2D point;
        bool const read = readOne(point);
        // Silent means nothing at all came; reports that are not understood are counted apart.
        auto const counters = stream_.counters();
        notices.check(counters.frames + counters.invalid + counters.skipped_bytes,
                      hinted_ ? other_mode_ : counters.invalid);
        if (!read) {
            continue;
        }
        ++delivered_;
        if (!print(point)) {
            return;  // nobody reads standard output any more
        }
    }
    auto const counters = stream_.counters();
    if (delivered_ == 0 && counters.invalid == 0 && counters.skipped_bytes == 0) {
        throw session_.deviceFailure("the beacon sent no position report");
    }
}

}  // namespace

void runBeaconListen(GlobalOptions const& options, ListenOptions const& listen,
                     std::string const& mode) {
    BeaconListen(options, listen, mode).run();
}

}  // namespace velmora::uwbctl
