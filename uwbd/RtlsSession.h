#pragma once

// RtlsSession: an anchor or tracker of the RTLS on an open port. configure() reads the device's
// configuration report (quieting a tracker that still streams first), applies the configured
// update time and message mode, and switches a tracker's stream on; startReading() runs the
// driver's stream thread, each frame becoming one position message. An anchor sends no positions;
// it is online once its report has been read.
//
// Failures and threads: see DeviceSession.h.

#include <memory>
#include <string>

#include <anchornet/RtlsDevice.h>
#include <portlink/ISerial.h>
#include <spdlog/logger.h>

#include "DeviceSession.h"

namespace velmora::uwbd {

class RtlsSession : public DeviceSession {
public:
    RtlsSession(std::shared_ptr<portlink::ISerial> port, DeviceConfig const& config,
                FrameSink& sink, DeviceMemory& memory, std::shared_ptr<spdlog::logger> log);
    ~RtlsSession() override;

    std::string configure(std::function<bool()> const& stopping) override;
    std::string describe() const override;
    bool startReading() override;
    void stopReading(bool for_good) override;
    void watch() override;
    uint64_t driverInvalidFrames() const override;

private:
    bool readReport();
    void quiet();
    std::string applySettings();

    std::shared_ptr<portlink::ISerial> port_;
    DeviceConfig const& config_;
    FrameSink& sink_;
    DeviceMemory& memory_;
    std::shared_ptr<spdlog::logger> log_;
    RtlsDevice device_;
    bool reading_ = false;
};

}  // namespace velmora::uwbd
