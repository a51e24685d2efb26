/*
 * Takes a beacon from set-up to a stopped reading thread. configure() asks for the information
 * line and then sets the output mode; after that the thread pulls reports from stream_ and calls
 * the handlers until stop_ is set. Commands and reports go through the same driver and port, so
 * commands belong before startReading() or after stopReading() has joined the thread.
 */
#include <devices/BeaconSession.h>

#include <fmt/format.h>

namespace velmora::devices {

BeaconSession::BeaconSession(std::shared_ptr<BeaconAnswerPort> const& port,
                             SessionSettings settings, std::chrono::milliseconds timeout,
                             PositionHandler on_position, InvalidHandler on_invalid)
    : BeaconSession(port, std::make_shared<TandryMasterBeacon>(port), settings, timeout,
                    std::move(on_position), std::move(on_invalid)) {}

// stream_ keeps a reference to *beacon_, so beacon_ must stay declared before it: it is then built
// first and released last.
BeaconSession::BeaconSession(std::shared_ptr<BeaconAnswerPort> port,
                             std::shared_ptr<TandryMasterBeacon> beacon, SessionSettings settings,
                             std::chrono::milliseconds timeout, PositionHandler on_position,
                             InvalidHandler on_invalid)
    : port_(std::move(port)),
      settings_(settings),
      on_position_(std::move(on_position)),
      on_invalid_(std::move(on_invalid)),
      beacon_(std::move(beacon)),
      stream_(*beacon_, timeout) {}

// A std::thread destroyed while joinable ends the program, so the reader is joined before the
// members it uses go away.
BeaconSession::~BeaconSession() {
    stopReading(false);
}

bool BeaconSession::applyOutputMode(std::function<bool()> const& stopping) {
    if (!settings_.binary_output) {
        return true;
    }
    return sendBeaconSetting(
        *port_,
        [this] {
            return *settings_.binary_output ? beacon_->printoutModeBin()
                                            : beacon_->printoutModeText();
        },
        stopping);
}

std::string BeaconSession::configure(std::function<bool()> const& stopping) {
    // Giving up because of `stopping` also leaves the text empty, so a stop here returns the same
    // message as a silent beacon.
    info_ = requestBeaconInformation(*port_, *beacon_, stopping);
    if (info_.empty()) {
        return fmt::format("no information line (is it a master beacon at {} baud?)",
                           settings_.baud);
    }
    if (!applyOutputMode(stopping)) {
        return "the beacon did not acknowledge the output mode";
    }
    // Drops reports that came in during the exchanges, so reading starts on fresh input.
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
                       beacon_->binaryMode() ? "binary" : "text");
}

bool BeaconSession::startReading() {
    // Both resets come before the thread exists: restart() writes a plain field that next() also
    // uses, and a stop_ left true would end the loop at once. An earlier reader must have been
    // joined, as assigning over a joinable thread ends the program.
    stream_.restart();
    stop_.store(false);
    reader_ = std::thread([this] { readLoop(); });
    return true;
}

// The join waits for the read in progress to return, so this can block for about a read time-out.
// A handler must not call it, since the reader would then join itself.
void BeaconSession::stopReading(bool /*for_good*/) {
    stop_.store(true);
    if (reader_.joinable()) {
        reader_.join();
    }
}

void BeaconSession::readLoop() {
    PolarPoint2D point;
    while (!stop_.load()) {
        // A Gap calls no handler; it only brings the loop back to the stop_ check.
        auto const report = stream_.next(point);
        if (report == BeaconStream::Report::Position) {
            on_position_(point);
        } else if (report == BeaconStream::Report::Invalid && on_invalid_) {
            on_invalid_(stream_.conversionFault());
        }
    }
}

}  // namespace velmora::devices
