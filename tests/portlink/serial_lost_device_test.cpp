// The port in a process without standard input, while waiting on an idle line, and when its
// device goes away.

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include <tests/portlink/PortFixture.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using spdlog::level::err;
using spdlog::level::warn;
using velmora::portlink::Serial;
using velmora::tests::LogCapture;
using velmora::tests::PortOnPty;
using velmora::tests::threadCpuTime;

// Runs `body` with descriptor 0 closed, as in a process started without standard input.
template <typename Body>
void withStandardInputClosed(Body body) {
    int const saved = ::dup(0);
    ::close(0);
    body();
    if (saved >= 0) {
        ::dup2(saved, 0);
        ::close(saved);
    }
}

TEST_F(PortOnPty, WorksOnDescriptorZero) {
    withStandardInputClosed([&] {
        ASSERT_TRUE(port->open());
        EXPECT_TRUE(port->isOpen());
        pty.send("ping");
        unsigned char buf[4] = {};
        EXPECT_EQ(port->read(buf, 4), 4U);
        unsigned char const reply[] = {'p', 'o', 'n', 'g'};
        EXPECT_EQ(port->write(reply, 4), 4U);
        EXPECT_EQ(pty.receive(4), "pong");
        EXPECT_TRUE(port->close());
        EXPECT_FALSE(port->isOpen());
    });
}

TEST_F(PortOnPty, WaitingOnAnIdleLineCostsAlmostNoCpu) {
    Serial slow(pty.path());
    slow.setBaudrate(115200);
    slow.setTimeout(400ms);
    ASSERT_TRUE(slow.open());
    unsigned char buf[16];
    auto const cpu_before = threadCpuTime();
    auto const start = Clock::now();
    EXPECT_EQ(slow.read(buf, sizeof buf), 0U);
    auto const wall = Clock::now() - start;
    auto const cpu = threadCpuTime() - cpu_before;
    // Sleeping one bit time per missing byte costs over a tenth of a core; waiting in poll costs
    // next to nothing. Allow a wide margin for loaded machines and sanitizers.
    EXPECT_LT(cpu * 100, wall * 3) << "cpu " << cpu.count() << " ns over " << wall.count() << " ns";
}

// The ways a device goes away under an open port: the other side of the line closes, or the line
// is hung up under the port. Either way the port's descriptor may report itself readable while
// read() returns 0, as an unplugged USB adapter does. Hanging up a line directly needs
// CAP_SYS_ADMIN; closing the other side while the line stays open elsewhere makes the kernel hang
// it up too, without any privilege, so that path runs wherever the tests run.
enum class Loss { OtherSideClosed, OtherSideClosedLineHungUp, LineHungUp };

class LostDevice : public PortOnPty, public ::testing::WithParamInterface<Loss> {
protected:
    void loseDevice() {
        switch (GetParam()) {
            case Loss::OtherSideClosed:
                pty.closeSlaveKeeper();
                pty.closeMaster();
                break;
            case Loss::OtherSideClosedLineHungUp:
                pty.closeMaster();
                expectReadableButEmpty();
                break;
            case Loss::LineHungUp:
                if (::ioctl(pty.slaveKeeper(), TIOCVHANGUP) != 0) {
                    GTEST_SKIP() << "not run: hanging up a line needs CAP_SYS_ADMIN ("
                                 << std::strerror(errno) << "); OtherSideClosedLineHungUp "
                                 << "covers a readable line whose read returns 0";
                }
                expectReadableButEmpty();
                break;
        }
    }

    // The state this case stands for, seen through another descriptor of the same line: readable,
    // and read() returns 0.
    void expectReadableButEmpty() {
        pollfd pfd{pty.slaveKeeper(), POLLIN, 0};
        ASSERT_EQ(::poll(&pfd, 1, 1000), 1);
        ASSERT_NE(pfd.revents & (POLLIN | POLLHUP), 0);
        char byte = 0;
        ASSERT_EQ(::read(pty.slaveKeeper(), &byte, 1), 0) << std::strerror(errno);
    }
};

TEST_P(LostDevice, TimedReadWaitsOutItsTimeoutWithoutSpinning) {
    openPort();
    loseDevice();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    unsigned char buf[5] = {};
    for (int i = 0; i < 3; ++i) {
        auto const cpu_before = threadCpuTime();
        auto const start = Clock::now();
        EXPECT_EQ(port->read(buf, 5), 0U);
        auto const wall = Clock::now() - start;
        auto const cpu = threadCpuTime() - cpu_before;
        EXPECT_GE(wall, kTimeout);
        EXPECT_LT(cpu * 100, wall * 5) << "cpu " << cpu.count() << " ns over " << wall.count();
    }
    EXPECT_EQ(log.count(err, "Failed to read: Input/output error"), 3U);
    EXPECT_TRUE(port->isOpen());
}

TEST_P(LostDevice, ReadlineFailsOncePerTimeoutWithoutSpinning) {
    openPort();
    loseDevice();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    auto const cpu_before = threadCpuTime();
    auto const start = Clock::now();
    EXPECT_EQ(port->readline(100, '\n'), "");
    auto const wall = Clock::now() - start;
    auto const cpu = threadCpuTime() - cpu_before;
    EXPECT_GE(wall, kTimeout);
    EXPECT_LT(cpu * 100, wall * 5);
    // The read reports the failure, then readline reports the line it lost.
    EXPECT_EQ(log.texts(err), (std::vector<std::string>{"Failed to read: Input/output error",
                                                        "Failed to read: Input/output error"}));
}

TEST_P(LostDevice, ZeroTimeoutReturnsAtOnceAfterTheError) {
    Serial port2(pty.path());
    port2.setTimeout(1000ms);
    port2.setTimeout(0ms);
    ASSERT_TRUE(port2.open());
    loseDevice();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    unsigned char buf[5] = {};
    auto const start = Clock::now();
    EXPECT_EQ(port2.read(buf, 5), 0U);
    EXPECT_LT(Clock::now() - start, 3s);  // no deadline, yet no waiting for ever
    EXPECT_TRUE(log.contains(err, "Failed to read: Input/output error"));
}

TEST_P(LostDevice, ReadTellsALostDeviceFromASilentOneUntilClose) {
    openPort();
    unsigned char buf[5] = {};
    EXPECT_EQ(port->read(buf, 5), 0U);  // silent: times out
    EXPECT_FALSE(port->deviceLost());
    loseDevice();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    EXPECT_FALSE(port->deviceLost());  // nothing has read since
    EXPECT_EQ(port->read(buf, 5), 0U);
    EXPECT_TRUE(port->deviceLost());
    EXPECT_TRUE(port->isOpen());
    EXPECT_EQ(port->readline(10, '\n'), "");
    EXPECT_TRUE(port->deviceLost());

    ASSERT_TRUE(port->close());
    EXPECT_FALSE(port->deviceLost());
    if (GetParam() != Loss::LineHungUp) {
        // The pseudo-terminal is gone with its other side.
        EXPECT_FALSE(port->open());
        EXPECT_NE(port->openError(), 0);
        EXPECT_FALSE(port->deviceLost());
        return;
    }
    // A line that was hung up can be opened again, and works.
    ASSERT_TRUE(port->open());
    EXPECT_FALSE(port->deviceLost());
    pty.send("again");
    EXPECT_EQ(port->read(buf, 5), 5U);
    EXPECT_FALSE(port->deviceLost());
}

TEST_P(LostDevice, UntimedReadNoticesTheLossToo) {
    Serial untimed(pty.path());
    ASSERT_TRUE(untimed.open());
    unsigned char buf[5] = {};
    EXPECT_EQ(untimed.read(buf, 5), 0U);  // nothing there yet
    EXPECT_FALSE(untimed.deviceLost());
    loseDevice();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    EXPECT_EQ(untimed.read(buf, 5), 0U);
    EXPECT_TRUE(untimed.deviceLost());
}

// A stream reader on its own thread while another thread watches for the loss.
TEST_P(LostDevice, AnotherThreadSeesTheLossOfAReadingPort) {
    openPort();
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        unsigned char buf[16];
        while (!stop && !port->deviceLost()) {
            port->read(buf, sizeof buf);
        }
    });
    loseDevice();
    bool seen = false;
    if (!IsSkipped()) {
        auto const until = Clock::now() + 2s;
        while (!(seen = port->deviceLost()) && Clock::now() < until) {
            std::this_thread::sleep_for(2ms);
        }
    }
    stop = true;
    reader.join();
    if (!IsSkipped()) {
        EXPECT_TRUE(seen);
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, LostDevice,
                         ::testing::Values(Loss::OtherSideClosed, Loss::OtherSideClosedLineHungUp,
                                           Loss::LineHungUp),
                         [](auto const& info) {
                             switch (info.param) {
                                 case Loss::OtherSideClosed:
                                     return "OtherSideClosed";
                                 case Loss::OtherSideClosedLineHungUp:
                                     return "OtherSideClosedLineHungUp";
                                 case Loss::LineHungUp:
                                     break;
                             }
                             return "LineHungUp";
                         });

}  // namespace
