// Reading, writing and flushing of Serial on a pseudo-terminal.

#include <thread>
#include <vector>

#include <tests/portlink/PortFixture.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using spdlog::level::err;
using spdlog::level::warn;
using velmora::portlink::Serial;
using velmora::tests::LogCapture;
using velmora::tests::PortOnPty;
using velmora::tests::PtyPair;

std::vector<std::string> const kNoLines;

// The port is never opened. Reads, writes and flushes each log one warning, in call order, while
// available() and clear() refuse without a word.
TEST(SerialClosed, EveryOperationRefusesWithItsWarning) {
    LogCapture log;
    Serial port("/dev/null");
    // Drops anything logged while the port was constructed, so the list below holds the warnings
    // of the operations alone.
    log.reset();
    unsigned char buf[4] = {};
    EXPECT_EQ(port.write(buf, 4), 0U);
    EXPECT_EQ(port.read(buf, 4), 0U);
    EXPECT_EQ(port.readline(10, '\n'), "");
    EXPECT_FALSE(port.flushInput());
    EXPECT_FALSE(port.flushOutput());
    EXPECT_EQ(log.texts(warn), (std::vector<std::string>{
                                   "Cannot write because not open", "Cannot read because not open",
                                   "Cannot read because not open", "Cannot flush because not open",
                                   "Cannot flush because not open"}));
    log.reset();
    EXPECT_EQ(port.available(), 0U);
    EXPECT_FALSE(port.clear());
    EXPECT_TRUE(log.records().empty());
}

TEST_F(PortOnPty, TimedReadReturnsAsSoonAsTheBytesArrive) {
    // A long time-out, so that "as soon as" and "at the time-out" stay far apart on a busy machine.
    Serial patient(pty.path());
    patient.setTimeout(10s);
    ASSERT_TRUE(patient.open());
    log.reset();
    std::thread device([&] {
        std::this_thread::sleep_for(20ms);
        pty.send("12345");
    });
    unsigned char buf[5] = {};
    auto const start = Clock::now();
    EXPECT_EQ(patient.read(buf, 5), 5U);
    // The bytes are sent after about 20 ms and the time-out is 10 s, so the 5 s limit tells the
    // two apart even with long delays.
    EXPECT_LT(Clock::now() - start, 5s);
    device.join();
    EXPECT_EQ(std::string(buf, buf + 5), "12345");
    EXPECT_TRUE(log.records().empty());
}

// The wait must last longer than the time-out, and the warning must come once for the whole read,
// not once for each missing byte.
TEST_F(PortOnPty, TimedReadWithNothingArrivingTimesOutOnce) {
    openPort();
    unsigned char buf[5] = {};
    auto const start = Clock::now();
    EXPECT_EQ(port->read(buf, 5), 0U);
    EXPECT_GT(Clock::now() - start, kTimeout);
    EXPECT_EQ(log.texts(warn), std::vector<std::string>{"Read timeout"});
}

// On a time-out read() returns the bytes it has, 3 of 5 here, along with the warning. readline()
// behaves differently and gives up its partial line.
TEST_F(PortOnPty, ShortReadKeepsWhatArrived) {
    openPort();
    deliver("abc");
    unsigned char buf[5] = {};
    EXPECT_EQ(port->read(buf, 5), 3U);
    EXPECT_EQ(std::string(buf, buf + 3), "abc");
    EXPECT_EQ(log.texts(warn), std::vector<std::string>{"Read timeout"});
}

TEST_F(PortOnPty, TimedReadOfNothingReturnsAtOnce) {
    Serial patient(pty.path());
    patient.setTimeout(10s);
    ASSERT_TRUE(patient.open());
    log.reset();
    unsigned char buf[1];
    auto const start = Clock::now();
    // A count of 0 is met from the start, so there is neither a wait for the 10 s time-out nor a
    // warning.
    EXPECT_EQ(patient.read(buf, 0), 0U);
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_TRUE(log.records().empty());
}

TEST_F(PortOnPty, ZeroTimeoutAfterAPositiveOneWaitsForTheFullCount) {
    Serial port2(pty.path());
    port2.setTimeout(1000ms);
    port2.setTimeout(0ms);  // timed reading stays on, with no deadline
    ASSERT_TRUE(port2.open());
    std::thread device([&] {
        // Long enough that a read making a single attempt would return 0 before the bytes are
        // sent; getting 2 shows that it waited.
        std::this_thread::sleep_for(150ms);
        pty.send("xy");
    });
    unsigned char buf[2] = {};
    EXPECT_EQ(port2.read(buf, 2), 2U);
    device.join();
    EXPECT_FALSE(log.contains(warn, "Read timeout"));
}

// No time-out is ever set on this port, so read() takes what is there at that moment. Finding
// nothing gives 0 without a warning.
TEST_F(PortOnPty, UntimedReadMakesOneAttempt) {
    Serial untimed(pty.path());
    ASSERT_TRUE(untimed.open());
    log.reset();
    unsigned char buf[8] = {};
    EXPECT_EQ(untimed.read(buf, 8), 0U);
    EXPECT_TRUE(log.records().empty());
    pty.send("hi");
    auto const until = Clock::now() + 5s;
    // Waits until both bytes are there, because a single attempt made too early could return just
    // one. The 5 s limit keeps a lost byte from hanging the test.
    while (untimed.available() < 2 && Clock::now() < until) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(untimed.read(buf, 8), 2U);
}

TEST_F(PortOnPty, ReadlineKeepsCarriageReturnsAndConsumesTheEnd) {
    openPort();
    deliver("Device Type:Anchor\r\nCONFIG:END\n");
    // Only the end character is removed, so a line ended by "\r\n" keeps its "\r" and the caller
    // has to deal with it.
    EXPECT_EQ(port->readline(100, '\n'), "Device Type:Anchor\r");
    EXPECT_EQ(port->readline(100, '\n'), "CONFIG:END");
    EXPECT_EQ(port->available(), 0U);
}

TEST_F(PortOnPty, ReadlineStopsAtItsMaximumLength) {
    openPort();
    deliver("abcde\n");
    EXPECT_EQ(port->readline(3, '\n'), "abc");
    // The first call stopped at three characters, and this one goes on from there. It finds the
    // line end after "de", within its limit, and consumes it, so the line came out in two pieces.
    EXPECT_EQ(port->readline(3, '\n'), "de");
    EXPECT_EQ(port->readline(0, '\n'), "");
    EXPECT_TRUE(log.records().empty());
}

TEST_F(PortOnPty, ReadlineComparesTheEndAsAByte) {
    openPort();
    deliver(std::string("\x01\xff\x02", 3));
    // Where char is signed, 0xff is -1 as a char but 255 as a byte read from the port; comparing
    // the two as integers would never match.
    EXPECT_EQ(port->readline(10, static_cast<char>(0xff)), "\x01");
}

// An empty result can thus mean a time-out as well as an empty line. The time-out leaves both a
// warning and an error in the log, and the seven bytes received are not handed out.
TEST_F(PortOnPty, TimedOutReadlineLosesThePartialLine) {
    openPort();
    deliver("partial");
    EXPECT_EQ(port->readline(100, '\n'), "");
    EXPECT_EQ(log.texts(warn), std::vector<std::string>{"Read timeout"});
    EXPECT_EQ(log.texts(err),
              std::vector<std::string>{"Failed to read: Resource temporarily unavailable"});
}

TEST_F(PortOnPty, ReadlineTimeoutBoundsTheGapBetweenBytes) {
    // Gaps of an eighth of the time-out leave a wide margin for a busy machine; the whole line
    // takes longer than one time-out.
    constexpr auto kLineTimeout = 800ms;
    Serial slow(pty.path());
    slow.setTimeout(kLineTimeout);
    ASSERT_TRUE(slow.open());
    log.reset();
    std::string const line = "slow line\n";
    auto const start = Clock::now();
    std::thread device([&] {
        for (char c : line) {
            // Ten bytes, one every 100 ms, so the last goes out after at least 900 ms. That is
            // beyond the 800 ms time-out, while each single gap stays well below it; a time-out
            // for the whole line would fail here.
            pty.sendBytes(&c, 1);
            std::this_thread::sleep_for(kLineTimeout / 8);
        }
    });
    EXPECT_EQ(slow.readline(100, '\n'), "slow line");
    EXPECT_GT(Clock::now() - start, kLineTimeout);
    device.join();
    EXPECT_TRUE(log.records().empty());
}

TEST_F(PortOnPty, WriteReachesTheDevice) {
    openPort();
    unsigned char const frame[] = {0x91, 0xDF, 0xE7};
    EXPECT_EQ(port->write(frame, 3), 3U);
    EXPECT_EQ(pty.receive(3), "\x91\xDF\xE7");
}

TEST_F(PortOnPty, WriteOnAFullOutputQueueIsShortThenFails) {
    openPort();
    std::vector<unsigned char> const block(4096, 'x');
    // Starts at the full size so that the loop is entered; the first short write ends it.
    unsigned long last = block.size();
    // Nothing reads the other side, so the queue has to fill up. The bound stops the test after
    // about 41 MB if it never does.
    for (int i = 0; i < 10000 && last == block.size(); ++i) {
        last = port->write(block.data(), block.size());
    }
    ASSERT_LT(last, block.size()) << "the device never stopped taking bytes";
    // Once the queue is full the write is refused with the system's text.
    for (int i = 0; i < 10 && last != 0; ++i) {
        last = port->write(block.data(), block.size());
    }
    EXPECT_EQ(last, 0U);
    EXPECT_TRUE(log.contains(err, "Failed to write: Resource temporarily unavailable"));
    // A full queue is a passing condition and must not close the port.
    EXPECT_TRUE(port->isOpen());
}

TEST_F(PortOnPty, AvailableFlushInputAndClear) {
    openPort();
    pty.send("0123456789");
    // Shared by both waits below, so together they take about one second at most.
    auto const until = Clock::now() + 1s;
    while (port->available() < 10 && Clock::now() < until) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(port->available(), 10U);
    EXPECT_TRUE(port->flushInput());
    EXPECT_EQ(port->available(), 0U);

    pty.send("more");
    while (port->available() < 4 && Clock::now() < until) {
        std::this_thread::sleep_for(1ms);
    }
    // With the port open clear() succeeds and drops the four waiting bytes; on a closed port it
    // returns false.
    EXPECT_TRUE(port->clear());
    EXPECT_EQ(port->available(), 0U);
    EXPECT_TRUE(port->flushOutput());
    EXPECT_TRUE(log.records().empty());
}

}  // namespace
