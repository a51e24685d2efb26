#pragma once

// RtlsExchange: the RTLS driver on a port for one operation or one uwbctl command, with the check
// of the kind of device a command needs, read from the device's own configuration report
// (devices/RtlsReport.h), and the quieting of a tracker that streams while commands are sent.
//
// Failures: require, readConfig, requireKind and restoreStream throw
// OperationError::DeviceFailed. Threads: the caller's (the driver's stream thread apart).

#include <memory>
#include <string>

#include <anchornet/RtlsDevice.h>
#include <devices/WholeLinePort.h>

namespace velmora::operations {

// Which kind of device a setting needs, checked against the device's own report.
enum class Needs { Any, Anchor, Tracker };

class RtlsExchange {
public:
    // `streaming`: the device is a tracker known to stream; quietStream() then switches it off
    // before anything is known of the device.
    RtlsExchange(std::shared_ptr<devices::WholeLinePort> port, int ack_delay_ms,
                 bool streaming = false);

    RtlsDevice& device() { return *device_; }
    std::shared_ptr<RtlsDevice> const& driver() const { return device_; }

    void require(bool done, std::string const& what) const;
    // Reads the device's configuration report into the driver's cache, switching a streaming
    // tracker's stream off first when its lines keep the report from coming whole.
    void readConfig();
    void requireKind(Needs needs, std::string const& what);
    // The tracker stream was switched off to read the report.
    bool quieted() const { return quieted_; }
    // Switches the stream on again when it was switched off only for this exchange; a command
    // that leaves the stream as it was found calls this once it is done.
    void restoreStream();
    // Switches off the stream of a tracker whose configuration was read and found streaming, or
    // that was known to stream; restoreStream() switches it on again. Nothing for a device whose
    // configuration is unread.
    void quietStream();
    // After an answer that was no answer: quiets the device when more bytes are still coming (a
    // stream line), and then counts it as streaming (restoreStream switches it on again); true
    // when it did.
    bool quietIfStreaming();

private:
    std::shared_ptr<devices::WholeLinePort> port_;
    std::shared_ptr<RtlsDevice> device_;
    bool quieted_ = false;
    bool config_read_ = false;
    bool streaming_ = false;
};

}  // namespace velmora::operations
