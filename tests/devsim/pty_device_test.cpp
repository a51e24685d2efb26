#include <devsim/PtyDevice.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tests/devsim/SlaveEnd.h>

namespace velmora::devsim {
namespace {

using namespace std::chrono_literals;

// Answers every input byte with the same byte and counts its ticks.
class EchoDevice : public PtyDevice {
public:
    ~EchoDevice() override { stop(); }
    std::atomic<int> ticks{0};

protected:
    void onInput(uint8_t const* data, std::size_t count) override {
        send(Bytes(data, data + count));
    }
    void onTick(SteadyClock::time_point) override { ++ticks; }
};

TEST(PtyDevice, EchoesThroughTheSlaveWithoutLocalEcho) {
    EchoDevice device;
    device.start();
    SlaveEnd port(device.devicePath());
    ASSERT_GE(port.fd(), 0);
    port.write("hello\n");
    EXPECT_EQ(port.read(6), "hello\n");
    // Raw slave: the emulator's output is not echoed back to it as input, so nothing else comes.
    EXPECT_EQ(port.read(1, nullptr, 100ms), "");
}

TEST(PtyDevice, OutputQueuedBeforeAnyOpenWaitsInTheLine) {
    EchoDevice device;
    device.start();
    device.send(std::string("early"));
    while (device.outputPending()) {
        std::this_thread::sleep_for(1ms);
    }
    SlaveEnd port(device.devicePath());
    EXPECT_EQ(port.read(5), "early");
}

TEST(PtyDevice, ChunkedPacingDeliversAtMostSixteenBytesAtLineSpeed) {
    std::vector<SteadyClock::time_point> done;
    std::mutex done_mutex;
    EchoDevice device;
    device.setPacing({LinePacing::Mode::Chunked, 9600});
    device.setWriteObserver([&](PtyDevice::MessageId, SteadyClock::time_point at) {
        std::lock_guard<std::mutex> lock(done_mutex);
        done.push_back(at);
    });
    device.start();
    SlaveEnd port(device.devicePath());
    std::string const message(48, 'x');
    auto const sent = SteadyClock::now();
    device.send(message);
    // What has arrived by a given time is bounded by the chunks whose line time has passed: 16
    // bytes take 16.7 ms at 9600 baud. A late reader only finds more time gone, so the check holds
    // on a busy machine too.
    auto const chunk_time = std::chrono::microseconds(16 * 10 * 1000000 / 9600);
    std::string received;
    auto const until = sent + 5s;
    while (received.size() < message.size() && SteadyClock::now() < until) {
        received += port.read(1, nullptr, 100ms);  // whatever has arrived, at least one byte
        auto const elapsed = SteadyClock::now() - sent;
        auto const chunks_due = static_cast<std::size_t>(elapsed / chunk_time) + 1;
        EXPECT_LE(received.size(), 16 * chunks_due)
            << "after " << std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()
            << " us";
    }
    EXPECT_EQ(received, message);
    device.stop();  // the observer runs after the write that the port may already have read
    std::lock_guard<std::mutex> lock(done_mutex);
    ASSERT_EQ(done.size(), 1u);
    // 48 bytes of 10 bits at 9600 baud take 50 ms on the line.
    EXPECT_GE(done.front() - sent, 50ms);
}

TEST(PtyDevice, PacedInputReachesTheDeviceAfterItsLineTime) {
    EchoDevice device;
    device.setPacing({LinePacing::Mode::ByteByByte, 9600});
    device.start();
    SlaveEnd port(device.devicePath());
    auto const start = SteadyClock::now();
    port.write("0123456789");
    EXPECT_EQ(port.read(10), "0123456789");
    // 10 bytes in and the same 10 out at 9600 baud: 2 x 10.4 ms on the line.
    EXPECT_GE(SteadyClock::now() - start, 20ms);
}

TEST(PtyDevice, ObserverSeesEveryMessageInOrder) {
    std::vector<PtyDevice::MessageId> ids;
    std::mutex ids_mutex;
    EchoDevice device;
    device.setPacing({LinePacing::Mode::ByteByByte, 115200});
    device.setWriteObserver([&](PtyDevice::MessageId id, SteadyClock::time_point) {
        std::lock_guard<std::mutex> lock(ids_mutex);
        ids.push_back(id);
    });
    device.start();
    SlaveEnd port(device.devicePath());
    std::vector<PtyDevice::MessageId> sent;
    sent.reserve(5);
    for (int i = 0; i < 5; ++i) {
        sent.push_back(device.send(std::string("ab")));
    }
    EXPECT_EQ(port.read(10), "ababababab");
    device.stop();
    std::lock_guard<std::mutex> lock(ids_mutex);
    EXPECT_EQ(ids, sent);
}

TEST(PtyDevice, SendAtHoldsTheMessageBack) {
    EchoDevice device;
    device.start();
    SlaveEnd port(device.devicePath());
    auto const start = SteadyClock::now();
    device.sendAt(Bytes{'l'}, start + 80ms);
    device.send(std::string("n"));
    EXPECT_EQ(port.read(2), "ln");
    EXPECT_GE(SteadyClock::now() - start, 80ms);
}

TEST(PtyDevice, HangUpIsSeenByThePort) {
    EchoDevice device;
    device.start();
    SlaveEnd port(device.devicePath());
    device.hangUp();
    EXPECT_TRUE(device.hungUp());
    pollfd pfd{port.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, 1000), 1);
    EXPECT_NE(pfd.revents & POLLHUP, 0);
    device.send(std::string("lost"));  // dropped, no crash
    device.stop();
}

TEST(PtyDevice, TicksAtTheChosenPeriodAndStops) {
    EchoDevice device;
    device.setTickPeriod(5000us);
    device.start();
    auto const until = SteadyClock::now() + 2s;
    while (device.ticks.load() < 5 && SteadyClock::now() < until) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_GE(device.ticks.load(), 5);
    device.stop();
    int const after = device.ticks.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(device.ticks.load(), after);
}

TEST(PtyDevice, TicksThatNeedAHostWaitWhileNoPortHasTheDeviceOpen) {
    EchoDevice device;
    device.setTickPeriod(2000us);
    device.setTicksNeedHost(true);
    device.start();
    ASSERT_TRUE(device.seesOpens());
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(device.ticks.load(), 0);
    EXPECT_FALSE(device.hostPresent());
    {
        SlaveEnd port(device.devicePath());
        auto const until = SteadyClock::now() + 2s;
        while (device.ticks.load() < 3 && SteadyClock::now() < until) {
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_GE(device.ticks.load(), 3);
        EXPECT_TRUE(device.hostPresent());
    }
    auto const until = SteadyClock::now() + 2s;
    while (device.hostPresent() && SteadyClock::now() < until) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(device.hostPresent());
    int const after_close = device.ticks.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_LE(device.ticks.load(), after_close + 1);  // one may have been under way
}

TEST(PtyDevice, LinkPointsToTheDeviceAndGoesWithIt) {
    std::string const link = ::testing::TempDir() + "devsim_link_test";
    {
        EchoDevice device;
        ASSERT_TRUE(device.makeLink(link));
        char target[256] = {};
        ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(device.devicePath(), target);
    }
    EXPECT_NE(::access(link.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace velmora::devsim
