// The stream counters: what each read of the tracker stream counts, the reset at the start of the
// stream thread, and reading them from another thread while the stream runs.

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <tests/anchornet/RtlsDeviceFixture.h>

namespace velmora::tests {
namespace {

using namespace std::chrono_literals;
using spdlog::level::err;
using Counters = RtlsDevice::stream_counters_t;

constexpr char kInvalidFrame[] = "Invalid frame of tracker output!";

class StreamCountersTest : public RtlsDeviceTest {
protected:
    void SetUp() override {
        port->setReadWait(20ms);
        makeTracker();
    }
    // Starts the thread and waits for its first flush, so that lines fed afterwards stay.
    void startAndSettle() {
        int const flushes = port->inputFlushes();
        ASSERT_TRUE(device->startReadingStream());
        auto const until = std::chrono::steady_clock::now() + 2s;
        while (port->inputFlushes() == flushes && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_GT(port->inputFlushes(), flushes);
    }
    // Waits until the counters reach at least `least` in every field.
    bool waitForCounters(Counters least) const {
        auto const until = std::chrono::steady_clock::now() + 2s;
        for (;;) {
            Counters const now = device->streamCounters();
            if (now.frames >= least.frames && now.invalid >= least.invalid &&
                now.timeouts >= least.timeouts) {
                return true;
            }
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
    }
};

TEST_F(StreamCountersTest, ZeroBeforeAnyRead) {
    Counters const counters = device->streamCounters();
    EXPECT_EQ(counters.frames, 0u);
    EXPECT_EQ(counters.invalid, 0u);
    EXPECT_EQ(counters.timeouts, 0u);
}

// One read per case: which counter it raises. Both kinds of failure still log the invalid frame.
struct ReadCase {
    char const* name;
    std::string input;
    Counters expected;
};

class StreamCounterCase : public StreamCountersTest,
                          public ::testing::WithParamInterface<ReadCase> {};

TEST_P(StreamCounterCase, OneReadRaisesOneCounter) {
    port->feed(GetParam().input);
    device->readTrackerStream();
    Counters const counters = device->streamCounters();
    EXPECT_EQ(counters.frames, GetParam().expected.frames);
    EXPECT_EQ(counters.invalid, GetParam().expected.invalid);
    EXPECT_EQ(counters.timeouts, GetParam().expected.timeouts);
    EXPECT_EQ(log.count(err, kInvalidFrame), GetParam().expected.frames == 0 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, StreamCounterCase,
    ::testing::Values(ReadCase{"ShortFrame", "1,10,20,30\n", {1, 0, 0}},
                      ReadCase{"LongFrame", "3,D1,A01,1,2,3,4,5,6,7\n", {1, 0, 0}},
                      ReadCase{"NotAFrame", "bad line\n", {0, 1, 0}},
                      // The port returns nothing for an empty line or a cut one either.
                      ReadCase{"BareLineEnd", "\n", {0, 0, 1}},
                      ReadCase{"NulFirst",
                               std::string("\0"
                                           "1,1,1,1\n",
                                           9),
                               {0, 1, 0}},
                      ReadCase{"PartialLineThenSilence", "1,2", {0, 0, 1}},
                      ReadCase{"Silence", "", {0, 0, 1}}),
    [](::testing::TestParamInfo<ReadCase> const& info) { return info.param.name; });

TEST_F(StreamCountersTest, StartingTheStreamResetsThem) {
    port->feed(std::string("bad\n"));
    device->readTrackerStream();
    device->readTrackerStream();  // nothing left: a time-out
    ASSERT_EQ(device->streamCounters().invalid, 1u);
    ASSERT_EQ(device->streamCounters().timeouts, 1u);
    startAndSettle();
    EXPECT_EQ(device->streamCounters().invalid, 0u);
    port->feed(std::string("1,1,1,1\n"));
    ASSERT_TRUE(waitForCounters({1, 0, 0}));
    EXPECT_TRUE(device->stopReadingStream());
    Counters const counters = device->streamCounters();
    EXPECT_EQ(counters.frames, 1u);
    EXPECT_EQ(counters.invalid, 0u);
    // Stopping keeps the counts of the run that ended.
    EXPECT_EQ(device->streamCounters().frames, 1u);
}

TEST_F(StreamCountersTest, ReadFromAnotherThreadWhileTheStreamRuns) {
    startAndSettle();
    std::atomic<bool> done{false};
    uint64_t largest_seen = 0;
    std::thread watcher([&] {
        while (!done.load()) {
            Counters const counters = device->streamCounters();
            largest_seen = std::max(largest_seen, counters.frames + counters.invalid);
            std::this_thread::sleep_for(100us);
        }
    });
    for (int i = 0; i < 50; ++i) {
        port->feed(std::string(i % 5 == 0 ? "garbage\n" : "7,1,2,3\n"));
    }
    bool const arrived = waitForCounters({40, 10, 0});
    // A gap in the stream follows the last line: the reader times out at least once.
    bool const gap = waitForCounters({40, 10, 1});
    done = true;
    watcher.join();
    EXPECT_TRUE(device->stopReadingStream());
    ASSERT_TRUE(arrived);
    EXPECT_TRUE(gap);
    Counters const counters = device->streamCounters();
    EXPECT_EQ(counters.frames, 40u);
    EXPECT_EQ(counters.invalid, 10u);
    EXPECT_LE(largest_seen, 50u);
}

}  // namespace
}  // namespace velmora::tests
