#pragma once

// BeaconSession: the master beacon on an open port stack. configure() reads the beacon's
// information line and applies the output mode asked for, through the exchanges that find an
// answer among the reports a beacon keeps sending (BeaconExchange.h); startReading() runs a
// reading thread that hands each reported position to the position handler, counted as a
// BeaconStream counts.
//
// Failures and threads: see DeviceSession.h.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <devices/BeaconExchange.h>
#include <devices/BeaconStream.h>
#include <devices/DeviceSession.h>
#include <tandry/TandryMasterBeacon.h>

namespace velmora::devices {

class BeaconSession : public DeviceSession {
public:
    using PositionHandler = std::function<void(PolarPoint2D const&)>;
    // Called for a report that made no position, with BeaconStream::conversionFault().
    using InvalidHandler = std::function<void(std::string const& conversion_fault)>;

    // `port`: the beacon layer of the device's stack (DevicePort::beaconPort()); `timeout`: the
    // port's read time-out. The handlers run on the reading thread.
    BeaconSession(std::shared_ptr<BeaconAnswerPort> const& port, SessionSettings settings,
                  std::chrono::milliseconds timeout, PositionHandler on_position,
                  InvalidHandler on_invalid = {});
    // The same on a driver that the program also sends its own commands through (the console's
    // panel), so that the output mode it set is the one read.
    BeaconSession(std::shared_ptr<BeaconAnswerPort> port,
                  std::shared_ptr<TandryMasterBeacon> beacon, SessionSettings settings,
                  std::chrono::milliseconds timeout, PositionHandler on_position,
                  InvalidHandler on_invalid = {});
    ~BeaconSession() override;

    std::string configure(std::function<bool()> const& stopping) override;
    std::string describe() const override;
    bool startReading() override;
    void stopReading(bool for_good) override;
    StreamCounters counters() const override { return stream_.counters(); }

    // Applies the output mode of the settings alone (true when none is set), for a program that
    // reads without asking the beacon what it is.
    bool applyOutputMode(std::function<bool()> const& stopping = {});
    bool binaryMode() const { return beacon_->binaryMode(); }

private:
    void readLoop();

    std::shared_ptr<BeaconAnswerPort> port_;
    SessionSettings const settings_;
    PositionHandler on_position_;
    InvalidHandler on_invalid_;
    std::shared_ptr<TandryMasterBeacon> beacon_;
    BeaconStream stream_;
    std::string info_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

}  // namespace velmora::devices
