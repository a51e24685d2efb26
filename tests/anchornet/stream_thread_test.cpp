// The stream thread: start and stop, delivery in order, callback registration, the switch-off.

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include <tests/anchornet/RtlsDeviceFixture.h>

namespace velmora::tests {
namespace {

using namespace std::chrono_literals;
using spdlog::level::debug;
using spdlog::level::err;
using spdlog::level::info;
using spdlog::level::warn;
using Message = RtlsDevice::tracker_msg_t;

// Collects what the callback receives, from the stream thread.
class Received {
public:
    // The returned lambda refers to this object rather than to a copy, so it must outlive the
    // deliveries. It may run on the stream thread, hence the lock.
    RtlsDevice::distance_callback_t callback() {
        return [this](Message const& m) {
            std::lock_guard<std::mutex> lock(mutex_);
            // The first field is enough to tell frames apart, because the tests number their lines
            // with it: "2,N/A,0,0" is stored as 2.
            firsts_.push_back(m.first_value);
        };
    }
    std::vector<int32_t> firsts() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return firsts_;
    }
    // Tests for at least count frames, and looks at the count before the clock, so frames that are
    // already there give true even with a limit of zero.
    bool waitForCount(std::size_t count, std::chrono::milliseconds limit = 2s) const {
        auto const until = std::chrono::steady_clock::now() + limit;
        while (firsts().size() < count) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

private:
    mutable std::mutex mutex_;
    std::vector<int32_t> firsts_;
};

class StreamThreadTest : public RtlsDeviceTest {
protected:
    // A tracker role is needed before startReadingStream() agrees to start, so makeTracker() runs
    // for every test of this fixture.
    void SetUp() override {
        port->setReadWait(20ms);  // a port time-out, so an idle thread does not spin
        makeTracker();
    }
    // Starts the thread and waits until its first flush is done, so that fed lines stay.
    void startAndSettle() {
        // Sampled before the start. If it were read afterwards, the thread might already have
        // flushed, and the loop would wait for a second flush until its limit.
        int const flushes = port->inputFlushes();
        ASSERT_TRUE(device->startReadingStream());
        auto const until = std::chrono::steady_clock::now() + 2s;
        while (port->inputFlushes() == flushes && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(1ms);
        }
        // The loop also ends when its two seconds are over. This check tells a flush that happened
        // from one that did not.
        ASSERT_GT(port->inputFlushes(), flushes);
    }
    Received received;
};

// Uses the base fixture directly, because StreamThreadTest would turn the device into a tracker in
// SetUp().
TEST_F(RtlsDeviceTest, StreamDoesNotStartOnAnAnchor) {
    EXPECT_FALSE(device->startReadingStream());
    EXPECT_EQ(log.texts(err),
              std::vector<std::string>{"Cannot start reading tracker data output: Device not "
                                       "configured as tracker!"});
}

TEST_F(StreamThreadTest, DeliversEveryValidFrameOnceInOrder) {
    device->registerOnDistanceDataCaptureCallback(received.callback());
    startAndSettle();
    // Five lines, four of them valid. The second has no position and the fourth carries an anchor
    // group, yet both are delivered; "bad line" is skipped without ending the stream.
    port->feed(std::string("1,1,2,3\n2,N/A,0,0\nbad line\n3,D1,A,1,2,3,4,5,6,7\n4,4,4,4\n"));
    ASSERT_TRUE(received.waitForCount(4));
    expectStreamStopped(*device, log);
    EXPECT_EQ(received.firsts(), (std::vector<int32_t>{1, 2, 3, 4}));
    // A lower bound, because each read that times out after the last line logs the same error as
    // the bad line does.
    EXPECT_GE(log.count(err, "Invalid frame of tracker output!"), 1u);
    EXPECT_TRUE(log.contains(debug, "Stream reading thread started."));
    EXPECT_TRUE(log.contains(debug, "Stream reading thread finished."));
}

TEST_F(StreamThreadTest, SecondStartIsRefused) {
    startAndSettle();
    EXPECT_FALSE(device->startReadingStream());
    EXPECT_TRUE(log.contains(err, "Cannot start streaming. Thread already running!"));
    expectStreamStopped(*device, log);
    EXPECT_TRUE(device->startReadingStream());  // once stopped it starts again
    expectStreamStopped(*device, log);
}

TEST_F(StreamThreadTest, BytesWaitingBeforeTheStartAreDiscarded) {
    device->registerOnDistanceDataCaptureCallback(received.callback());
    // Fed before the thread starts, so the flush at its start has to drop this line. Had it
    // survived, the list compared at the end would begin with 9.
    port->feed(std::string("9,9,9,9\n"));
    startAndSettle();
    port->feed(std::string("1,1,1,1\n"));
    ASSERT_TRUE(received.waitForCount(1));
    device->stopReadingStream();
    EXPECT_EQ(received.firsts(), std::vector<int32_t>{1});
}

TEST_F(StreamThreadTest, CallbackCannotChangeWhileRunning) {
    device->registerOnDistanceDataCaptureCallback(received.callback());
    startAndSettle();
    Received other;
    EXPECT_FALSE(device->registerOnDistanceDataCaptureCallback(other.callback()));
    EXPECT_TRUE(log.contains(warn, "Cannot change callback after device initialization"));
    // Sent after the refused change, this frame must still go to the first callback and not to the
    // other one.
    port->feed(std::string("1,1,1,1\n"));
    ASSERT_TRUE(received.waitForCount(1));
    expectStreamStopped(*device, log);
    EXPECT_TRUE(other.firsts().empty());
    // Once the thread has been stopped, the same registration is accepted.
    EXPECT_TRUE(device->registerOnDistanceDataCaptureCallback(other.callback()));
}

TEST_F(StreamThreadTest, EmptyCallbackDropsFrames) {
    device->registerOnDistanceDataCaptureCallback(received.callback());
    // Replaces the callback set just before. An empty one is accepted as a way to unregister, and
    // the frame below must then reach nobody.
    EXPECT_TRUE(device->registerOnDistanceDataCaptureCallback(nullptr));
    startAndSettle();
    port->feed(std::string("1,1,1,1\n"));
    // No callback can signal the arrival here, so the test waits for the debug line of the frame
    // instead.
    ASSERT_TRUE(log.waitFor(debug, "Tracker output: 1,1,1,1"));
    device->stopReadingStream();
    EXPECT_TRUE(received.firsts().empty());
}

TEST_F(StreamThreadTest, IdlePortLogsOneInvalidFramePerTimeOut) {
    startAndSettle();
    auto const until = std::chrono::steady_clock::now() + 2s;
    // With a read wait of 20 ms three time-outs take about 60 ms, so the limit of two seconds
    // leaves ample room.
    while (log.count(err, "Invalid frame of tracker output!") < 3 &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(2ms);
    }
    expectStreamStopped(*device, log);
    // Counted after the stop, when the thread adds no more messages and the figures compared below
    // belong together.
    std::size_t const errors = log.count(err, "Invalid frame of tracker output!");
    EXPECT_GE(errors, 3u);
    // Each pass logs its line and then its error, so with nothing fed the two counts must be
    // equal.
    EXPECT_EQ(log.count(debug, "Tracker output: "), errors);
    // Each pass waited for the time-out: no spinning.
    EXPECT_LE(static_cast<std::size_t>(port->readCalls()), errors + 3);
}

TEST_F(StreamThreadTest, StopOnAnIdleDeviceOnlyFlushes) {
    int const flushes = port->inputFlushes();
    expectStreamStopped(*device, log);
    EXPECT_EQ(port->inputFlushes(), flushes + 1);
    EXPECT_TRUE(port->written().size() == 4u);  // only makeTracker's command
}

TEST_F(StreamThreadTest, StopWaitsForTheLineInProgress) {
    // Both flags are set on the stream thread and read on the test's thread, so they are atomic.
    std::atomic<bool> in_callback{false};
    std::atomic<bool> callback_done{false};
    device->registerOnDistanceDataCaptureCallback([&](Message const&) {
        in_callback = true;
        std::this_thread::sleep_for(50ms);
        callback_done = true;
    });
    startAndSettle();
    port->feed(std::string("1,1,1,1\n"));
    // Holds the stop back until the callback is running, so that it falls into the 50 ms sleep and
    // has something to wait for.
    while (!in_callback) {
        std::this_thread::sleep_for(1ms);
    }
    expectStreamStopped(*device, log);
    // True directly after the stop only if the stop waited for the callback to return, since the
    // flag is set at its very end.
    EXPECT_TRUE(callback_done);
    EXPECT_TRUE(log.contains(debug, "Stream reading thread finished."));
}

TEST_F(StreamThreadTest, DestroyingARunningDeviceEndsTheThreadFirst) {
    startAndSettle();
    std::size_t const written = port->written().size();
    device.reset();
    auto const texts = log.texts(debug);
    auto const finished = std::find(texts.begin(), texts.end(), "Stream reading thread finished.");
    auto const destroyed = std::find(texts.begin(), texts.end(), "RtlsDevice::~RtlsDevice()");
    // Both messages must be present before their positions are compared; a missing one would be
    // the end iterator.
    ASSERT_NE(finished, texts.end());
    ASSERT_NE(destroyed, texts.end());
    EXPECT_LT(finished, destroyed);
    // Destruction sends no command to the device, not even the switch-off.
    EXPECT_EQ(port->written().size(), written);
}

TEST_F(StreamThreadTest, DisableWritesTheFrameWithoutAcknowledgementAndFlushes) {
    port->replyTo([](Bytes const&) { return kAck; });
    ASSERT_TRUE(device->enableTrackerStream());
    int const reads = port->readCalls();
    int const flushes = port->inputFlushes();
    // The port answers the command with two bytes. The call must not read them as an
    // acknowledgement, and its flush must remove them, which the unchanged read count and the
    // empty input below show.
    port->replyTo([](Bytes const&) { return Bytes{'x', '\n'}; });
    device->disableTrackerStream();
    EXPECT_EQ(port->writes().back(), (Bytes{0x11, 0x00, 0x42}));
    EXPECT_EQ(port->readCalls(), reads);
    EXPECT_EQ(port->inputFlushes(), flushes + 1);
    EXPECT_EQ(port->pendingInput(), 0u);
    EXPECT_FALSE(device->trackerStreamEnabled());
    EXPECT_EQ(log.texts(info).back(), "Request to disable tracker stream sent");
}

TEST_F(StreamThreadTest, DisableOnAClosedPortChangesNothing) {
    port->replyTo([](Bytes const&) { return kAck; });
    ASSERT_TRUE(device->enableTrackerStream());
    port->setOpen(false);
    int const flushes = port->inputFlushes();
    device->disableTrackerStream();
    // The command could not be written, so the driver goes on reporting the stream as enabled, and
    // the input is not flushed either.
    EXPECT_TRUE(device->trackerStreamEnabled());
    EXPECT_EQ(port->inputFlushes(), flushes);
    EXPECT_EQ(log.texts(err).back(), "Failed to disable tracker stream!");
}

TEST_F(StreamThreadTest, DisableMayOverlapTheRunningThread) {
    device->registerOnDistanceDataCaptureCallback(received.callback());
    startAndSettle();
    device->disableTrackerStream();
    // Fed after the call, because disableTrackerStream() flushes the input and would drop a line
    // that was already waiting. Its arrival shows that the reading thread survived the call.
    port->feed(std::string("1,1,1,1\n"));
    ASSERT_TRUE(received.waitForCount(1));
    expectStreamStopped(*device, log);
}

}  // namespace
}  // namespace velmora::tests
