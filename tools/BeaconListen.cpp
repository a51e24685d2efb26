// uwbctl beacon listen: the remote's positions as the master beacon reports them, until the count,
// the time, Ctrl-C or a lost device ends it.

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include <portlink/UtcTime.h>
#include <serialports/BeaconExchange.h>
#include <spdlog/spdlog.h>
#include <tandry/TandryMasterBeacon.h>

#include "BeaconFormat.h"
#include "CommandPort.h"
#include "Emulators.h"
#include "Listen.h"
#include "Logging.h"
#include "Output.h"
#include "StopSignals.h"

namespace velmora::uwbctl {

namespace {

using Clock = std::chrono::steady_clock;

// The simulated beacon reports the remote this often.
constexpr double kSimulatedReportsPerSecond = 10.0;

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
          session_(options, [] { return makeBeaconEmulator(kSimulatedReportsPerSecond); }),
          answers_(std::make_shared<BeaconAnswerPort>(session_.port())),
          beacon_(answers_) {}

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
    std::shared_ptr<BeaconAnswerPort> answers_;
    TandryMasterBeacon beacon_;
    uint64_t delivered_ = 0;
    uint64_t invalid_ = 0;
    bool hinted_ = false;
};

bool BeaconListen::switchMode() {
    if (mode_.empty()) {
        return true;
    }
    bool const text = mode_ == "text";
    return sendBeaconSetting(
        *answers_, [&] { return text ? beacon_.printoutModeText() : beacon_.printoutModeBin(); });
}

bool BeaconListen::readOne(PolarPoint2D& point) {
    BoundedPort& port = *session_.port();
    uint64_t const bytes_before = port.bytesRead();
    bool read = false;
    try {
        read = beacon_.process(point);
    } catch (std::invalid_argument const&) {
        spdlog::warn("skipped a position report without a number");
    } catch (std::out_of_range const&) {
        spdlog::warn("skipped a position report with a number out of range");
    }
    // Reports in the other mode get one hint instead of a count of invalid reports.
    if (!read && port.bytesRead() != bytes_before && !hinted_) {
        std::string const hint = otherModeHint(beacon_.binaryMode(), port.recentBytes());
        if (hint.empty()) {
            ++invalid_;
        } else {
            notice(hint);
            hinted_ = true;
        }
    }
    return read;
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
    session_.port()->startTally();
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
        notices.check(session_.port()->bytesRead(), invalid_);
        if (!read) {
            continue;
        }
        ++delivered_;
        if (!print(point)) {
            return;  // nobody reads standard output any more
        }
    }
    if (delivered_ == 0 && session_.port()->bytesRead() == 0) {
        throw session_.deviceFailure("the beacon sent no position report");
    }
}

}  // namespace

void runBeaconListen(GlobalOptions const& options, ListenOptions const& listen,
                     std::string const& mode) {
    BeaconListen(options, listen, mode).run();
}

}  // namespace velmora::uwbctl
