#pragma once

// A driver on the real port, against the RTLS emulator on a pseudo-terminal. Members are built in
// the order log capture, emulator, port, driver, and go in the reverse order.

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <anchornet/RtlsDevice.h>
#include <devsim/RtlsEmulator.h>
#include <portlink/Serial.h>
#include <tests/support/LogCapture.h>

namespace velmora::tests {

using devsim::RtlsEmulator;
using namespace std::chrono_literals;

// A frame written back in the emulator's line format, to compare with what it sent.
inline std::string lineOf(RtlsDevice::tracker_msg_t const& m) {
    std::string line = std::to_string(m.first_value);
    for (auto const& a : m.anchors) {
        char label[8];
        std::snprintf(label, sizeof label, "%X", unsigned{a.label});
        line += ",D" + std::to_string(a.number) + "," + label + "," + std::to_string(a.value_1) +
                "," + std::to_string(a.value_2) + "," + std::to_string(a.value_3) + "," +
                std::to_string(a.value_4);
    }
    if (m.position_valid) {
        for (auto const v : m.position) {
            line += "," + std::to_string(v);
        }
    } else {
        line += ",N/A,N/A,N/A";
    }
    return line;
}

// Long enough that an emulator held up on a busy machine still answers in time.
constexpr std::chrono::milliseconds kPortTimeout{300};

class EmulatedDeviceTest : public ::testing::Test {
protected:
    explicit EmulatedDeviceTest(RtlsEmulator::Role role) : emulator(role) {}

    void SetUp() override {
        emulator.start();
        port = std::make_shared<portlink::Serial>(emulator.devicePath());
        port->setBaudrate(115200);
        port->setTimeout(kPortTimeout);
        ASSERT_TRUE(port->open());
        device = std::make_unique<RtlsDevice>(port, 0);
    }

    LogCapture log;
    RtlsEmulator emulator;
    std::shared_ptr<portlink::Serial> port;
    std::unique_ptr<RtlsDevice> device;
};

}  // namespace velmora::tests
