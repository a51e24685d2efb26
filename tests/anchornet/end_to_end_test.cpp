// The driver on the real port against the RTLS emulator.

#include <algorithm>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include <tests/anchornet/EmulatedDevice.h>
#include <tests/anchornet/RtlsDeviceFixture.h>

namespace velmora::tests {
namespace {

using spdlog::level::debug;
using spdlog::level::err;
using Message = RtlsDevice::tracker_msg_t;

// Compares the driver's cache with what the emulator holds, so it is meaningful only after a
// successful request or acknowledged commands. Role and message mode have different types on the
// two sides and are compared as yes-or-no answers, which catches a mismatch in either direction.
void expectCacheMatches(RtlsDevice const& d, RtlsEmulator::Settings const& s) {
    EXPECT_EQ(d.deviceType() == RtlsDevice::TRACKER, s.role == RtlsEmulator::Role::Tracker);
    EXPECT_EQ(d.firmwareVersion(), s.firmware_version);
    EXPECT_EQ(d.serialId(), s.serial_id);
    EXPECT_EQ(d.initiatorMode(), s.initiator);
    EXPECT_EQ(d.devicePriority(), s.priority);
    EXPECT_EQ(d.deviceLabel(), s.label);
    EXPECT_EQ(d.networkId(), s.network_id);
    EXPECT_EQ(d.updateTimeMs(), s.update_time_ms);
    EXPECT_EQ(d.aapEnabled(), s.auto_positioning);
    EXPECT_EQ(d.anchorHeightMm(), s.anchor_height_mm);
    EXPECT_EQ(d.trackerStreamEnabled(), s.stream_enabled);
    EXPECT_EQ(d.trackerMsgMode() == RtlsDevice::TRACKER_MSG_LONG, s.long_messages);
    EXPECT_EQ(d.ledEnabled(), s.led);
    EXPECT_EQ(d.positionXMm(), s.x_mm);
    EXPECT_EQ(d.positionYMm(), s.y_mm);
    EXPECT_EQ(d.positionZMm(), s.z_mm);
}

class AnchorEndToEnd : public EmulatedDeviceTest {
protected:
    AnchorEndToEnd() : EmulatedDeviceTest(RtlsEmulator::Role::Anchor) {}
};

// A streaming test first calls streamEvery, then collect, and then starts the reading, so that the
// callback is in place before the first frame is read.
class TrackerEndToEnd : public EmulatedDeviceTest {
protected:
    TrackerEndToEnd() : EmulatedDeviceTest(RtlsEmulator::Role::Tracker) {}

    void streamEvery(uint16_t update_ms) {
        // The period is written straight into the emulator, behind the driver's back. The request
        // that follows brings the cache in line before the stream is switched on.
        auto settings = emulator.settings();
        settings.update_time_ms = update_ms;  // faster than a command can set
        emulator.setSettings(settings);
        ASSERT_TRUE(device->requestConfig());
        ASSERT_TRUE(device->enableTrackerStream());
    }

    // Guards the list below, which the callback fills from the reading thread while the test
    // thread counts or inspects it.
    std::mutex mutex;
    std::vector<std::string> received;  // lines of the frames the callback got

    void collect() {
        ASSERT_TRUE(device->registerOnDistanceDataCaptureCallback([this](Message const& m) {
            std::lock_guard<std::mutex> lock(mutex);
            received.push_back(lineOf(m));
        }));
    }
    std::size_t receivedCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return received.size();
    }
    bool waitForFrames(std::size_t count, std::chrono::milliseconds limit = 10s) {
        auto const until = std::chrono::steady_clock::now() + limit;
        // The lock is taken just for the count and released during the sleep, so the callback can
        // add frames between two polls. The count is tested before the time limit, so frames that
        // arrive at the last moment still count as success.
        while (receivedCount() < count) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }
};

TEST_F(AnchorEndToEnd, ReadsTheConfiguration) {
    ASSERT_TRUE(device->requestConfig());
    expectCacheMatches(*device, emulator.settings());
    EXPECT_TRUE(log.texts(err).empty());
}

TEST_F(AnchorEndToEnd, ChangesEverySettingAndReadsItBack) {
    // The cache starts with fixed defaults, not with the emulator's settings. Without this first
    // request, settings that no command touches would differ in the comparison below.
    ASSERT_TRUE(device->requestConfig());
    EXPECT_TRUE(device->setDevice(RtlsDevice::ANCHOR, 7));
    EXPECT_TRUE(device->setLabel(0xA2B));
    EXPECT_TRUE(device->setNetworkId(0x1234));
    EXPECT_TRUE(device->setUpdateTime(5));
    EXPECT_TRUE(device->setAnchorPosition(1000, -2000, 1500));
    EXPECT_TRUE(device->setAnchorHeightForAutoPositioning(-1));
    EXPECT_TRUE(device->disableAnchorInitiator());
    EXPECT_TRUE(device->enableAutoAnchorPositioning());
    EXPECT_TRUE(device->disableLED());
    // Taken after the commands and before the next request: equality afterwards shows that the
    // commands alone had already left the cache as the device reports it.
    auto const cached = cacheOf(*device);
    ASSERT_TRUE(device->requestConfig());
    EXPECT_EQ(cacheOf(*device), cached);
    expectCacheMatches(*device, emulator.settings());

    EXPECT_TRUE(device->enableAnchorInitiator());
    EXPECT_TRUE(device->disableAutoAnchorPositioning());
    EXPECT_TRUE(device->enableLED());
    EXPECT_TRUE(device->setDevice(RtlsDevice::TRACKER, 3));
    EXPECT_TRUE(device->setTrackerMessageLong());
    EXPECT_TRUE(device->setTrackerMessageShort());
    EXPECT_TRUE(device->restartDevice());
    // Read again after the restart, so the comparison also shows that the new settings survived
    // it.
    ASSERT_TRUE(device->requestConfig());
    expectCacheMatches(*device, emulator.settings());
    EXPECT_EQ(device->deviceType(), RtlsDevice::TRACKER);
    EXPECT_EQ(emulator.restarts(), 1);
    EXPECT_TRUE(log.texts(err).empty());
}

TEST_F(AnchorEndToEnd, LostAcknowledgementLeavesTheCacheBehindTheDevice) {
    // The cache follows acknowledgements, not commands sent. A false result therefore does not
    // mean that the device is unchanged, and a new request is the way to bring both together
    // again.
    emulator.dropAcknowledgements(1);
    EXPECT_FALSE(device->setLabel(0x777));
    EXPECT_EQ(device->deviceLabel(), 0);
    EXPECT_EQ(emulator.settings().label, 0x777);  // the device applied it all the same
    ASSERT_TRUE(device->requestConfig());
    EXPECT_EQ(device->deviceLabel(), 0x777);
}

TEST_F(AnchorEndToEnd, CorruptedAcknowledgementFails) {
    emulator.corruptAcknowledgements(1);
    EXPECT_FALSE(device->enableLED());
    EXPECT_TRUE(log.contains(err, "ACK Error. Received: 0x99, 0x0, 0x5c, 0xd, 0xd"));
    // Just one acknowledgement was corrupted. The next command has to succeed, which shows that
    // the failed exchange leaves nothing behind to disturb it.
    EXPECT_TRUE(device->disableLED());
}

TEST_F(AnchorEndToEnd, LateAcknowledgementTimesOut) {
    // The answer does come, but 700 ms after the port has given up waiting, so the command has to
    // report failure.
    emulator.setAnswerDelay(kPortTimeout + 700ms);
    EXPECT_FALSE(device->enableLED());
    EXPECT_TRUE(log.contains(err, "Failed to enable LED!"));
}

TEST_F(AnchorEndToEnd, CrLfReportReadsLikeTheDevice) {
    emulator.setCrLfLineEnds(true);
    ASSERT_TRUE(device->requestConfig());
    expectCacheMatches(*device, emulator.settings());
    // A carriage return left on "Anchor" would give TRACKER, because any text other than the exact
    // word is taken as a tracker.
    EXPECT_EQ(device->deviceType(), RtlsDevice::ANCHOR);
    EXPECT_TRUE(log.texts(err).empty());
}

TEST_F(AnchorEndToEnd, SilentDeviceFailsTheRequest) {
    emulator.setSilent(true);
    EXPECT_FALSE(device->requestConfig());
    EXPECT_TRUE(log.contains(err, "Did not read all config parameters!"));
}

TEST_F(TrackerEndToEnd, EveryFrameReachesTheCallbackOnceInOrder) {
    streamEvery(5);
    collect();
    ASSERT_TRUE(device->startReadingStream());
    ASSERT_TRUE(waitForFrames(120));
    expectStreamStopped(*device, log);
    device->disableTrackerStream();
    EXPECT_FALSE(device->trackerStreamEnabled());

    auto const sent = emulator.sentTrackerLines();
    std::lock_guard<std::mutex> lock(mutex);
    // Also makes sure that the list is not empty before front() is used in the search.
    ASSERT_GE(received.size(), 100u);
    // The thread discards what came before it started and what comes after it stopped; in
    // between, every line the emulator sent arrived once, in order, with its values.
    auto const first = std::find_if(
        sent.begin(), sent.end(), [&](auto const& line) { return line.text == received.front(); });
    ASSERT_NE(first, sent.end());
    ASSERT_LE(static_cast<std::size_t>(sent.end() - first), sent.size());
    // Enough sent lines must follow the first match, or the index in the loop would run past the
    // end of the list.
    ASSERT_GE(static_cast<std::size_t>(sent.end() - first), received.size());
    for (std::size_t i = 0; i < received.size(); ++i) {
        // Comparing by position detects loss, repetition and reordering alike. If A, B, C were
        // sent and B was lost, C would be compared with B at index 1 and fail.
        ASSERT_EQ(received[i], first[static_cast<std::ptrdiff_t>(i)].text) << "frame " << i;
    }
    // Only the line that the thread's first flush may cut in two.
    EXPECT_LE(log.count(err, "Invalid frame of tracker output!"), 1u);

    // Clears the error that a cut first line may have logged, so that the check below covers this
    // request alone.
    log.reset();
    ASSERT_TRUE(device->requestConfig());
    EXPECT_FALSE(device->trackerStreamEnabled());
    EXPECT_TRUE(log.texts(err).empty());
}

TEST_F(TrackerEndToEnd, ShortFramesAndFramesWithoutPosition) {
    auto room = emulator.room();
    room.range_mm = 5000;  // two anchors in range at the start of the path
    emulator.setRoom(room);
    auto settings = emulator.settings();
    settings.long_messages = false;
    emulator.setSettings(settings);
    streamEvery(5);
    collect();
    ASSERT_TRUE(device->startReadingStream());
    ASSERT_TRUE(waitForFrames(3));
    // The reading is stopped before the mutex is taken. With the lock held, a callback waiting for
    // it could keep the thread, and with it the stop, from finishing.
    device->stopReadingStream();
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_NE(received.front().find(",N/A,N/A,N/A"), std::string::npos);
    EXPECT_EQ(received.front().find(",D"), std::string::npos);
}

class CrLfStreamEndToEnd : public TrackerEndToEnd, public ::testing::WithParamInterface<bool> {};

// Lines ended by CR LF: every frame, with a position or with N/A, reaches the callback as sent.
TEST_P(CrLfStreamEndToEnd, EveryFrameAsSent) {
    // True stands for long messages with a position. False stands for short ones, where the
    // reduced range leaves too few anchors and the position fields read N/A.
    bool const long_messages = GetParam();
    if (!long_messages) {
        auto room = emulator.room();
        room.range_mm = 5000;  // two anchors in range at the start of the path: N/A positions
        emulator.setRoom(room);
    }
    auto settings = emulator.settings();
    settings.long_messages = long_messages;
    emulator.setSettings(settings);
    // Set before streamEvery, so the configuration report it requests has CR LF line ends as well
    // as the stream.
    emulator.setCrLfLineEnds(true);
    streamEvery(5);
    expectCacheMatches(*device, emulator.settings());
    collect();
    ASSERT_TRUE(device->startReadingStream());
    ASSERT_TRUE(waitForFrames(20));
    expectStreamStopped(*device, log);

    auto const sent = emulator.sentTrackerLines();
    std::lock_guard<std::mutex> lock(mutex);
    auto const first = std::find_if(
        sent.begin(), sent.end(), [&](auto const& line) { return line.text == received.front(); });
    ASSERT_NE(first, sent.end());
    ASSERT_GE(static_cast<std::size_t>(sent.end() - first), received.size());
    for (std::size_t i = 0; i < received.size(); ++i) {
        ASSERT_EQ(received[i], first[static_cast<std::ptrdiff_t>(i)].text) << "frame " << i;
    }
    // Comparing two truth values checks both cases at once: long messages must not contain N/A,
    // and short ones must.
    EXPECT_EQ(received.front().find(",N/A") == std::string::npos, long_messages);
    EXPECT_LE(log.count(err, "Invalid frame of tracker output!"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Messages, CrLfStreamEndToEnd, ::testing::Bool(), [](auto const& info) {
    return info.param ? "Long" : "ShortNotAvailable";
});

TEST_F(TrackerEndToEnd, NulInLinesAndGarbageDoNotStopTheStream) {
    emulator.setNulInTrackerLines(true);
    streamEvery(10);
    collect();
    ASSERT_TRUE(device->startReadingStream());
    ASSERT_TRUE(waitForFrames(2));
    // The final line feed closes the garbage, so it does not swallow the start of the frame behind
    // it.
    emulator.sendGarbage({0xFF, 0x00, ',', ',', '\n'});
    emulator.sendOverlongLine(70000);
    // Counted after the garbage was sent, so frames received earlier cannot satisfy the wait for
    // five more.
    std::size_t const before = receivedCount();
    ASSERT_TRUE(waitForFrames(before + 5));
    expectStreamStopped(*device, log);
    // A lower bound, because the number of invalid pieces depends on how the reads happen to cut
    // the bytes.
    EXPECT_GE(log.count(err, "Invalid frame of tracker output!"), 1u);
}

TEST_F(TrackerEndToEnd, HangUpWhileStreamingNeitherSpinsNorBlocksTheStop) {
    streamEvery(10);
    collect();
    ASSERT_TRUE(device->startReadingStream());
    ASSERT_TRUE(waitForFrames(3));
    emulator.hangUp();
    auto const failedReads = [&] {
        // Kept in a local variable so that begin and end are taken from the same list.
        auto const records = log.records();
        return std::count_if(records.begin(), records.end(), [](auto const& r) {
            return r.level == err && r.text.rfind("Failed to read: ", 0) == 0;
        });
    };
    auto const waitFor = [](auto condition) {
        auto const until = std::chrono::steady_clock::now() + 10s;
        while (!condition() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(2ms);
        }
        // Evaluated once more after the loop, so a condition that became true just as the time ran
        // out still counts.
        return condition();
    };
    ASSERT_TRUE(waitFor([&] { return failedReads() > 0; }));  // the loss shows

    // Passes counted over a measured time: each one waits out the port time-out (at most one
    // more was already under way), where a spinning thread makes thousands.
    log.reset();
    auto const start = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] { return log.count(debug, "Tracker output: ") >= 3; }));
    auto const elapsed = std::chrono::steady_clock::now() - start;
    // Counted after the elapsed time was taken, so a pass may slip in between the two. The
    // division below also rounds down: after 2.5 time-outs it gives 2, and the limit is 4 passes.
    auto const passes = log.count(debug, "Tracker output: ");
    EXPECT_LE(passes, static_cast<std::size_t>(elapsed / kPortTimeout) + 2)
        << passes << " passes in "
        << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";
    // The log was cleared before the measurement, so this shows that the loss is still being
    // reported and not just once.
    EXPECT_GE(failedReads(), 1);

    device->stopReadingStream();
    EXPECT_TRUE(log.contains(debug, "Stream reading thread finished."));
    // Destroyed here and not by the fixture, so that the log can still be checked after a device
    // whose port was lost is gone.
    device.reset();
    EXPECT_TRUE(log.contains(debug, "RtlsDevice::~RtlsDevice()"));
}

}  // namespace
}  // namespace velmora::tests
