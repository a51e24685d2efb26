#pragma once

// RtlsSession: an anchor or tracker of the RTLS on an open port stack. configure() reads the
// device's configuration report (quieting a tracker that still streams first), applies the
// update time and message mode asked for, and switches a tracker's stream on; startReading() runs
// the driver's stream thread, each frame going to the frame handler. An anchor sends no positions.
//
// Failures and threads: see DeviceSession.h.

#include <functional>
#include <memory>
#include <string>

#include <anchornet/RtlsDevice.h>
#include <devices/DeviceSession.h>
#include <devices/WholeLinePort.h>

namespace velmora::devices {

class RtlsSession : public DeviceSession {
public:
    using FrameHandler = std::function<void(RtlsDevice::tracker_msg_t const&)>;

    // `port`: the RTLS layer of the device's stack (DevicePort::rtlsPort()).
    RtlsSession(std::shared_ptr<WholeLinePort> const& port, SessionSettings settings,
                DeviceMemory& memory, FrameHandler on_frame);
    // The same on a driver that the program also uses for its own commands (uwbctl), which has
    // read the device's report already.
    RtlsSession(std::shared_ptr<WholeLinePort> port, std::shared_ptr<RtlsDevice> device,
                SessionSettings settings, DeviceMemory& memory, FrameHandler on_frame);
    ~RtlsSession() override;

    std::string configure(std::function<bool()> const& stopping) override;
    std::string describe() const override;
    bool startReading() override;
    void stopReading(bool for_good) override;
    void watch() override;
    // After a failed exchange a tracker's stream is quieted and switched on again: it may have
    // been left off.
    bool resumeAfterExchange(bool failed) override;
    bool deviceStreams() const override { return isTracker(); }
    StreamCounters counters() const override;

    bool isTracker() const { return device_->deviceType() == RtlsDevice::TRACKER; }
    // The driver, for the operations a program offers beyond reading.
    RtlsDevice& device() { return *device_; }

private:
    std::string applySettings();

    std::shared_ptr<WholeLinePort> port_;
    SessionSettings const settings_;
    DeviceMemory& memory_;
    FrameHandler on_frame_;
    std::shared_ptr<RtlsDevice> device_;
    bool reading_ = false;
};

}  // namespace velmora::devices
