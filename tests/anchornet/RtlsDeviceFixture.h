#pragma once

// A device object on a scripted port, with its log captured; the port answers nothing until a
// test tells it to.

#include <memory>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include <anchornet/RtlsDevice.h>
#include <tests/support/FakeSerial.h>
#include <tests/support/LogCapture.h>

namespace velmora::tests {

inline Bytes const kAck{0x99, 0x00, 0x5C, 0x0D, 0x0A};

// Every cached value, to compare before and after an operation.
inline auto cacheOf(RtlsDevice const& d) {
    return std::make_tuple(d.deviceType(), d.firmwareVersion(), d.serialId(), d.initiatorMode(),
                           d.devicePriority(), d.deviceLabel(), d.networkId(), d.updateTimeMs(),
                           d.aapEnabled(), d.anchorHeightMm(), d.trackerStreamEnabled(),
                           d.trackerMsgMode(), d.ledEnabled(), d.positionXMm(), d.positionYMm(),
                           d.positionZMm());
}

// Stops the stream thread and checks that it has really ended: every thread that started has
// logged its end by the time stopReadingStream returns (its result is true whatever happened).
inline void expectStreamStopped(RtlsDevice& device, LogCapture const& log) {
    device.stopReadingStream();
    EXPECT_EQ(log.count(spdlog::level::debug, "Stream reading thread finished."),
              log.count(spdlog::level::debug, "Stream reading thread started."))
        << "stopReadingStream returned before the thread ended";
}

class RtlsDeviceTest : public ::testing::Test {
protected:
    explicit RtlsDeviceTest(int ack_delay_ms = 0)
        : port(std::make_shared<FakeSerial>()),
          device(std::make_unique<RtlsDevice>(port, ack_delay_ms)) {}

    void answerWithAck() {
        port->replyTo([](Bytes const&) { return kAck; });
    }
    void answerNothing() {
        port->replyTo([](Bytes const&) { return Bytes{}; });
    }
    void makeTracker() {
        answerWithAck();
        ASSERT_TRUE(device->setDevice(RtlsDevice::TRACKER, 1));
        answerNothing();
        log.reset();
    }

    LogCapture log;  // before the device, so that its logger writes here
    std::shared_ptr<FakeSerial> port;
    std::unique_ptr<RtlsDevice> device;
};

}  // namespace velmora::tests
