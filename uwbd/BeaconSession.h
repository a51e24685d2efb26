#pragma once

// BeaconSession: the master beacon on an open port. configure() reads the beacon's information
// line and applies the configured output mode, through the exchanges that find an answer among
// the reports a beacon keeps sending (serialports/BeaconExchange.h); startReading() runs a reading
// thread that turns each reported position into one message. A report that arrives but is no
// position (wrong CRC, a garbled line) counts as invalid; a read that times out is a silent beacon,
// not an error.
//
// Failures and threads: see DeviceSession.h.

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <portlink/ISerial.h>
#include <serialports/BeaconExchange.h>
#include <spdlog/logger.h>
#include <tandry/TandryMasterBeacon.h>

#include "DeviceSession.h"

namespace velmora::uwbd {

class BeaconSession : public DeviceSession {
public:
    BeaconSession(std::shared_ptr<portlink::ISerial> port, DeviceConfig const& config,
                  FrameSink& sink, std::shared_ptr<spdlog::logger> log);
    ~BeaconSession() override;

    std::string configure(std::function<bool()> const& stopping) override;
    std::string describe() const override;
    bool startReading() override;
    void stopReading(bool for_good) override;

private:
    void readLoop();
    bool applyMode(std::function<bool()> const& stopping);

    std::shared_ptr<BeaconAnswerPort> port_;
    DeviceConfig const& config_;
    FrameSink& sink_;
    std::shared_ptr<spdlog::logger> log_;
    TandryMasterBeacon beacon_;
    std::string info_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

}  // namespace velmora::uwbd
