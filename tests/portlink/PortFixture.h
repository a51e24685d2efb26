#pragma once

// A Serial on the slave side of a pseudo-terminal, with its log captured; the test plays the
// device on the master side.

#include <gtest/gtest.h>
#include <time.h>

#include <portlink/Serial.h>
#include <chrono>
#include <memory>

#include "tests/support/LogCapture.h"
#include "tests/support/PtyPair.h"

namespace velmora::testing {

inline std::chrono::nanoseconds threadCpuTime() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

class PortOnPty : public ::testing::Test {
protected:
    static constexpr std::chrono::milliseconds kTimeout{100};

    void SetUp() override {
        port = std::make_unique<portlink::Serial>(pty.path());
        port->setBaudrate(115200);
        port->setTimeout(kTimeout);
    }

    void openPort() {
        ASSERT_TRUE(port->open());
        log.reset();
    }

    LogCapture log;
    PtyPair pty;
    std::unique_ptr<portlink::Serial> port;
};

}  // namespace velmora::testing
