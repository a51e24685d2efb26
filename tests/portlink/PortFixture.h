#pragma once

// A Serial on the slave side of a pseudo-terminal, with its log captured; the test plays the
// device on the master side.

#include <gtest/gtest.h>
#include <time.h>

#include <portlink/Serial.h>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <tests/support/LogCapture.h>
#include <tests/support/PtyPair.h>

namespace velmora::tests {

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

    // Sends `bytes` from the device and waits until the open port holds all of them, so that a
    // read that follows does not race the line.
    void deliver(std::string const& bytes) {
        pty.send(bytes);
        auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (port->available() < bytes.size() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_GE(port->available(), bytes.size()) << "the bytes did not reach the port";
    }

    LogCapture log;
    PtyPair pty;
    std::unique_ptr<portlink::Serial> port;
};

}  // namespace velmora::tests
