/*
 * Runs one master beacon: asks for its information, sets its output mode if one is configured, and
 * then reads positions on a thread of its own. configure() comes before startReading(), since both
 * talk over the same port. The reading thread hands its results to the sink, and the stop flag is
 * the signal that ends it.
 */
#include "BeaconSession.h"

#include <chrono>
#include <cmath>
#include <exception>

#include <fmt/format.h>

#include "MessageFormat.h"

namespace velmora::uwbd {

// port_ is declared before beacon_, so the wrapped port exists when beacon_ is built on it. The
// configuration and the sink are held by reference and must outlive the session.
BeaconSession::BeaconSession(std::shared_ptr<portlink::ISerial> port, DeviceConfig const& config,
                             FrameSink& sink, std::shared_ptr<spdlog::logger> log)
    : port_(std::make_shared<BeaconAnswerPort>(std::move(port))),
      config_(config),
      sink_(sink),
      log_(std::move(log)),
      beacon_(port_) {}

// Destroying a std::thread that is still joinable ends the process, so the reader is joined first.
BeaconSession::~BeaconSession() {
    stopReading(false);
}

bool BeaconSession::applyMode(std::function<bool()> const& stopping) {
    return sendBeaconSetting(
        *port_,
        [this] {
            // Reads the optional without a test: call applyMode() only when binary_output holds a
            // value, as configure() does.
            return *config_.binary_output ? beacon_.printoutModeBin() : beacon_.printoutModeText();
        },
        stopping);
}

std::string BeaconSession::configure(std::function<bool()> const& stopping) {
    info_ = requestBeaconInformation(*port_, beacon_, stopping);
    if (info_.empty()) {
        return fmt::format("no information line (is it a master beacon at {} baud?)", config_.baud);
    }
    if (config_.binary_output && !applyMode(stopping)) {
        return "the beacon did not acknowledge the output mode";
    }
    // Input that gathered during the exchanges is dropped, so that reading starts with fresh
    // reports.
    port_->flushInput();
    return {};
}

std::string BeaconSession::describe() const {
    // Report bytes that arrived ahead of the answer may precede the text.
    std::string info = info_;
    for (char& c : info) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) {
            c = '.';
        }
    }
    return fmt::format("master beacon \"{}\", {} output", info,
                       beacon_.binaryMode() ? "binary" : "text");
}

bool BeaconSession::startReading() {
    // Cleared before the thread starts; a flag left set by an earlier stop would end the loop at
    // once.
    stop_.store(false);
    reader_ = std::thread([this] { readLoop(); });
    return true;
}

void BeaconSession::stopReading(bool /*for_good*/) {
    stop_.store(true);
    // A second call, or a stop without a start, finds nothing to join. The wait lasts until the
    // read under way returns.
    if (reader_.joinable()) {
        reader_.join();
    }
}

void BeaconSession::readLoop() {
    PolarPoint2D point;
    while (!stop_.load()) {
        // process() returns false both for a bad report and for silence; the time it took tells
        // the two apart.
        auto const started = std::chrono::steady_clock::now();
        bool read = false;
        try {
            read = beacon_.process(point);
        } catch (std::exception const&) {
            // An exception that left the thread function would end the process, so it is counted
            // as one bad report and reading goes on.
            sink_.invalid();  // a text line whose numbers do not convert
            continue;
        }
        auto const now = std::chrono::system_clock::now();
        if (read && std::isfinite(point.distance) && std::isfinite(point.angle)) {
            sink_.position(beaconPositionJson(config_.name, point, now));
        } else if (read || std::chrono::steady_clock::now() - started < config_.timeout) {
            // Bytes came before the time-out ran out, and they were no position.
            sink_.invalid();
        }
    }
}

}  // namespace velmora::uwbd
