// What the port's read-ahead makes possible: bytes that one system call took beyond what a call
// asked for are handed to the next call, counted by available() and dropped by the flushes.

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <tests/portlink/PortFixture.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using spdlog::level::err;
using spdlog::level::warn;
using velmora::portlink::Serial;
using velmora::tests::PortOnPty;

class ReadAhead : public PortOnPty {
protected:
    // Sends `bytes` in one write and waits until the port can see all of them, so that the next
    // read takes them in one system call.
    void sendAtOnce(std::string const& bytes) {
        auto const before = port->available();
        pty.send(bytes);
        auto const until = Clock::now() + 1s;
        while (port->available() < before + bytes.size() && Clock::now() < until) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(port->available(), before + bytes.size());
    }

    std::string readBytes(unsigned long length) {
        std::string out(length, '\0');
        out.resize(port->read(reinterpret_cast<unsigned char*>(out.data()), length));
        return out;
    }
};

TEST_F(ReadAhead, ALineAndTheStartOfTheNextArriveTogether) {
    openPort();
    sendAtOnce("POS,1,2\r\nPOS,");
    EXPECT_EQ(port->readline(100, '\n'), "POS,1,2\r");
    EXPECT_EQ(port->available(), 4U);  // read ahead, not yet handed out
    pty.send("3,4\r\n");
    EXPECT_EQ(port->readline(100, '\n'), "POS,3,4\r");
    EXPECT_EQ(port->available(), 0U);
    EXPECT_TRUE(log.records().empty());
}

TEST_F(ReadAhead, ReadAfterReadlineGetsTheRestFirst) {
    openPort();
    sendAtOnce(std::string("CONFIG:END\n\x99\x00\x5c\r\n", 16));
    EXPECT_EQ(port->readline(100, '\n'), "CONFIG:END");
    EXPECT_EQ(readBytes(5), std::string("\x99\x00\x5c\r\n", 5));
    EXPECT_TRUE(log.records().empty());
}

TEST_F(ReadAhead, ALineLongerThanTheReadAhead) {
    openPort();
    std::string const long_line(10000, 'x');
    // The device blocks while the line is full, so it writes from a thread of its own.
    std::thread device([&] { pty.send(long_line + "\nnext\n" + long_line + "\n"); });
    EXPECT_EQ(port->readline(20000, '\n'), long_line);
    EXPECT_EQ(port->readline(100, '\n'), "next");
    // The length limit cuts a long line wherever it falls, and the rest follows.
    EXPECT_EQ(port->readline(6000, '\n'), long_line.substr(0, 6000));
    EXPECT_EQ(port->readline(6000, '\n'), long_line.substr(6000));
    device.join();
    EXPECT_TRUE(log.records().empty());
}

TEST_F(ReadAhead, TimedReadShortOfItsCountGetsTheRestAndTimesOut) {
    openPort();
    sendAtOnce("ab\ncd");
    EXPECT_EQ(port->readline(100, '\n'), "ab");
    auto const start = Clock::now();
    EXPECT_EQ(readBytes(5), "cd");
    EXPECT_GT(Clock::now() - start, kTimeout);
    EXPECT_EQ(log.texts(warn), std::vector<std::string>{"Read timeout"});
    EXPECT_TRUE(log.texts(err).empty());
}

TEST_F(ReadAhead, ReadlineRunningDryTimesOutAndLosesThePartialLine) {
    openPort();
    sendAtOnce("ok\npartial");
    EXPECT_EQ(port->readline(100, '\n'), "ok");
    EXPECT_EQ(port->readline(100, '\n'), "");
    EXPECT_EQ(log.texts(warn), std::vector<std::string>{"Read timeout"});
    EXPECT_EQ(log.texts(err),
              std::vector<std::string>{"Failed to read: Resource temporarily unavailable"});
    EXPECT_EQ(port->available(), 0U);
}

TEST_F(ReadAhead, TimeoutStillBoundsTheGapAfterTheReadAheadRunsDry) {
    openPort();
    sendAtOnce("first\nse");
    EXPECT_EQ(port->readline(100, '\n'), "first");
    std::thread device([&] {
        std::this_thread::sleep_for(kTimeout / 2);
        pty.send("co");
        std::this_thread::sleep_for(kTimeout / 2);
        pty.send("nd\n");
    });
    EXPECT_EQ(port->readline(100, '\n'), "second");
    device.join();
    EXPECT_TRUE(log.records().empty());
}

TEST_F(ReadAhead, UntimedReadHandsOutWhatWasReadAhead) {
    Serial untimed(pty.path());
    ASSERT_TRUE(untimed.open());
    pty.send("hello");
    auto const until = Clock::now() + 1s;
    while (untimed.available() < 5 && Clock::now() < until) {
        std::this_thread::sleep_for(1ms);
    }
    unsigned char buf[8] = {};
    EXPECT_EQ(untimed.read(buf, 2), 2U);
    EXPECT_EQ(untimed.available(), 3U);
    EXPECT_EQ(untimed.read(buf, 8), 3U);
    EXPECT_EQ(std::string(buf, buf + 3), "llo");
    EXPECT_EQ(untimed.read(buf, 8), 0U);
    EXPECT_FALSE(untimed.deviceLost());
}

struct Discard {
    char const* name;
    std::function<bool(Serial&)> call;
};

class DiscardingInput : public ReadAhead, public ::testing::WithParamInterface<Discard> {};

TEST_P(DiscardingInput, DropsWhatWasReadAhead) {
    openPort();
    sendAtOnce("one\nstale\n");
    EXPECT_EQ(port->readline(100, '\n'), "one");
    ASSERT_EQ(port->available(), 6U);
    EXPECT_TRUE(GetParam().call(*port));
    EXPECT_EQ(port->available(), 0U);
    pty.send("fresh\n");
    EXPECT_EQ(port->readline(100, '\n'), "fresh");
    EXPECT_TRUE(log.records().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Calls, DiscardingInput,
    ::testing::Values(Discard{"FlushInput", [](Serial& p) { return p.flushInput(); }},
                      Discard{"Clear", [](Serial& p) { return p.clear(); }},
                      Discard{"CloseAndOpen", [](Serial& p) { return p.close() && p.open(); }}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(ReadAhead, FlushOutputKeepsWhatWasReadAhead) {
    openPort();
    sendAtOnce("one\ntwo\n");
    EXPECT_EQ(port->readline(100, '\n'), "one");
    EXPECT_TRUE(port->flushOutput());
    EXPECT_EQ(port->readline(100, '\n'), "two");
}

// The stream thread reads while the caller's thread flushes (the RTLS driver switching its stream
// off): what the reader had read ahead before the flush is gone when it reads again.
TEST_F(ReadAhead, FlushFromAnotherThreadDropsTheReadersReadAhead) {
    openPort();
    sendAtOnce("one\nstale\n");
    std::string first;
    std::thread([&] { first = port->readline(100, '\n'); }).join();
    EXPECT_EQ(first, "one");
    EXPECT_TRUE(port->flushInput());
    pty.send("fresh\n");
    std::string second;
    std::thread([&] { second = port->readline(100, '\n'); }).join();
    EXPECT_EQ(second, "fresh");
}

// Flushes overlapping a busy reader: no crash, no data race, and the reader is in step with the
// device again once the flushing ends.
TEST_F(ReadAhead, FlushesOverlappingAReaderLeaveItInStep) {
    openPort();
    std::atomic<bool> flushing{true};
    std::atomic<bool> stop{false};
    std::atomic<bool> saw_marker{false};
    std::thread reader([&] {
        while (!stop) {
            if (port->readline(200, '\n') == "marker") {
                saw_marker = true;
            }
        }
    });
    std::thread device([&] {
        while (flushing) {
            pty.send("a line that a flush may cut anywhere\n");
            std::this_thread::sleep_for(200us);
        }
    });
    for (int i = 0; i < 200; ++i) {
        port->flushInput();
        std::this_thread::sleep_for(300us);
        (void)port->available();
    }
    flushing = false;
    device.join();
    std::this_thread::sleep_for(20ms);
    port->flushInput();
    auto const until = Clock::now() + 2s;
    while (!saw_marker && Clock::now() < until) {
        pty.send("\nmarker\n");
        std::this_thread::sleep_for(20ms);
    }
    stop = true;
    reader.join();
    EXPECT_TRUE(saw_marker);
}

TEST_F(ReadAhead, ALostDeviceIsNoticedOnceTheReadAheadRunsDry) {
    openPort();
    sendAtOnce("line\nxy");
    EXPECT_EQ(port->readline(100, '\n'), "line");
    pty.closeSlaveKeeper();
    pty.closeMaster();
    EXPECT_EQ(readBytes(2), "xy");  // read ahead before the device went
    EXPECT_FALSE(port->deviceLost());
    EXPECT_TRUE(log.records().empty());

    auto const start = Clock::now();
    EXPECT_EQ(port->readline(100, '\n'), "");
    EXPECT_GE(Clock::now() - start, kTimeout);
    EXPECT_TRUE(port->deviceLost());
    EXPECT_EQ(log.texts(err), (std::vector<std::string>{"Failed to read: Input/output error",
                                                        "Failed to read: Input/output error"}));
}

TEST_F(ReadAhead, AReadlineCutShortByALostDeviceLosesItsPartialLine) {
    openPort();
    sendAtOnce("whole\npart");
    EXPECT_EQ(port->readline(100, '\n'), "whole");
    pty.closeSlaveKeeper();
    pty.closeMaster();
    EXPECT_EQ(port->readline(100, '\n'), "");
    EXPECT_TRUE(port->deviceLost());
    EXPECT_EQ(port->available(), 0U);
}

}  // namespace
