// A session of the real driver recorded through RecordingSerial against the emulator, then played
// back to the same driver through ReplaySerial: the same configuration, acknowledgements and
// stream frames; a different command is reported as a mismatch.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <portlink/RecordingSerial.h>
#include <portlink/ReplaySerial.h>

#include <tests/anchornet/EmulatedDevice.h>

namespace velmora::tests {
namespace {

using portlink::ReplaySerial;

// The frames a stream thread hands to its callback.
class FrameSink {
public:
    // The callback keeps a pointer to this sink, so no frame may be delivered once the sink is
    // gone. runSession() stops the stream before its sink goes out of scope.
    void attach(RtlsDevice& device) {
        device.registerOnDistanceDataCaptureCallback([this](RtlsDevice::tracker_msg_t const& m) {
            // The callback runs on the stream thread while waitFor() polls from the test's thread,
            // so both go through the mutex.
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(lineOf(m));
        });
    }
    // Waits until `count` frames came (at most `limit`).
    bool waitFor(std::size_t count, std::chrono::milliseconds limit) {
        auto const until = std::chrono::steady_clock::now() + limit;
        // The time is checked before the count, so a limit of zero gives false even if enough
        // frames are there.
        while (std::chrono::steady_clock::now() < until) {
            // lines() takes and releases the lock itself. The sleep below therefore holds no lock,
            // and the stream thread can go on appending.
            if (lines().size() >= count) {
                return true;
            }
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    // Returns a copy made under the lock, so the caller can compare or trim it while frames still
    // arrive.
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// What one session did: the results of each step and the first frames.
struct Session {
    bool config = false;
    // Read back from the device after setLabel(), so it shows what the driver holds and not just
    // what was asked for.
    uint16_t label = 0;
    bool label_set = false;
    bool stream_on = false;
    std::vector<std::string> frames;
};

// At one frame every 10 ms this is about 200 ms of stream, far below the 5000 ms that runSession()
// waits.
constexpr std::size_t kFrames = 20;

// Recording and replay both go through this one function, because the replay compares the driver's
// commands with the recorded ones. A step added, removed or moved here changes both sides
// together.
Session runSession(RtlsDevice& device) {
    Session session;
    session.config = device.requestConfig();
    session.label_set = device.setLabel(0x2B);
    session.label = device.deviceLabel();
    session.stream_on = device.enableTrackerStream();
    FrameSink sink;
    sink.attach(device);
    device.startReadingStream();
    // The result is ignored: a session that came up short shows in the number of frames, which the
    // test checks.
    sink.waitFor(kFrames, 5000ms);
    // The reading thread has to end before the switch-off command is sent and before the frames
    // are collected, so that nothing is added to the sink afterwards.
    device.stopReadingStream();
    device.disableTrackerStream();
    session.frames = sink.lines();
    // More than kFrames can arrive before the thread stops, and how many depends on timing. With
    // 23 frames the list is cut to 20; with 12 it stays at 12, as the min() keeps resize() from
    // padding it with empty strings.
    session.frames.resize(std::min(session.frames.size(), kFrames));
    return session;
}

// Gives each test its own directory and capture file. record() writes the file and replay() reads
// it, so record() has to run first.
class ReplaySerialTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp() writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/replay_serial_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/tracker.capture";
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    // Records runSession() against a tracker emulator that streams every 10 ms.
    Session record() {
        RtlsEmulator emulator(RtlsEmulator::Role::Tracker);
        auto settings = emulator.settings();
        settings.update_time_ms = 10;
        emulator.setSettings(settings);
        emulator.start();
        // The recorder wraps the real serial port. The driver gets only the wrapper, so its
        // traffic passes through the recording.
        auto serial = std::make_shared<portlink::Serial>(emulator.devicePath());
        auto port = std::make_shared<portlink::RecordingSerial>(serial);
        EXPECT_TRUE(port->startRecording(path_, {"rtls"}));
        port->setBaudrate(115200);
        port->setTimeout(100ms);
        EXPECT_TRUE(port->open());
        RtlsDevice device(port, 0);
        Session session = runSession(device);
        // The port is closed while the recording is still on, so the capture covers the session to
        // its end.
        port->close();
        port->stopRecording();
        return session;
    }

    std::shared_ptr<ReplaySerial> replay(ReplaySerial::Timing timing) {
        // This helper returns a value, which rules out ASSERT_ macros. A parse error is noted with
        // EXPECT_TRUE and the code has to be able to go on.
        auto parsed = portlink::readCaptureFile(path_);
        EXPECT_TRUE(parsed.capture) << parsed.error.describe();
        // If parsing failed, an empty capture takes the place of the absent one, so the optional
        // is not dereferenced and the test fails by its expectations.
        auto port =
            std::make_shared<ReplaySerial>(parsed.capture.value_or(portlink::Capture{}), timing);
        port->setTimeout(100ms);
        EXPECT_TRUE(port->open());
        return port;
    }

    LogCapture log;
    std::string dir_;
    std::string path_;
};

TEST_F(ReplaySerialTest, TheDriverGetsTheSameResultsAndFramesFromTheCapture) {
    Session const recorded = record();
    // Without these checks two sessions that both failed, with no frames at all, would compare as
    // equal.
    ASSERT_TRUE(recorded.config && recorded.label_set && recorded.stream_on);
    ASSERT_EQ(recorded.frames.size(), kFrames);

    // Each round parses the file again and builds a new port and device, so nothing consumed by
    // the first replay is carried into the second.
    for (auto const timing : {ReplaySerial::Timing::Immediate, ReplaySerial::Timing::Recorded}) {
        auto port = replay(timing);
        RtlsDevice device(port, 0);
        Session const replayed = runSession(device);
        EXPECT_TRUE(replayed.config);
        EXPECT_TRUE(replayed.label_set);
        EXPECT_EQ(replayed.label, 0x2B);
        EXPECT_TRUE(replayed.stream_on);
        EXPECT_EQ(replayed.frames, recorded.frames);
        // The message is evaluated only when the expectation fails, that is when the list has
        // entries, so front() is not called on an empty one.
        EXPECT_TRUE(port->mismatches().empty()) << port->mismatches().front().describe();
    }
}

TEST_F(ReplaySerialTest, ADifferentCommandIsReportedAndTheReplayGoesOn) {
    // Only the capture file matters here, so the returned session is dropped.
    record();
    auto port = replay(ReplaySerial::Timing::Immediate);
    RtlsDevice device(port, 0);
    EXPECT_FALSE(device.setLabel(0x99));  // the capture answers with the configuration report
    auto const mismatches = port->mismatches();
    // Fatal on purpose, since the lines below index the first entry.
    ASSERT_EQ(mismatches.size(), 1u);
    // These are the bytes of the configuration request, the first command runSession() sends. This
    // test sends a label command in its place.
    EXPECT_EQ(mismatches[0].expected, (portlink::CaptureBytes{0x91, 0xDF, 0xE7}));
    EXPECT_NE(mismatches[0].describe().find("expected host bytes 91 DF E7, got 02 00 99"),
              std::string::npos)
        << mismatches[0].describe();
    // The same description has to reach the log as a warning, so that a user sees the mismatch
    // without calling mismatches().
    EXPECT_TRUE(log.contains(spdlog::level::warn, "Replay: " + mismatches[0].describe()));
}

}  // namespace
}  // namespace velmora::tests
