// The RTLS examples run against the emulator, as a user runs them.

#include <stdio.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <anchornet/RtlsDevice.h>
#include <devsim/RtlsEmulator.h>
#include <portlink/RecordingSerial.h>
#include <portlink/Serial.h>
#include <tests/support/ChildProcess.h>

namespace velmora::tests {
namespace {

using devsim::RtlsEmulator;

// The outcome of one example program, filled by run() and checked by the tests below.
struct Run {
    // Holds -1 when the child did not end by a normal exit, so a crash cannot match the codes 0, 1
    // and 2 the tests expect.
    int exit_code;
    std::string output;  // standard output, then standard error
};

// Passes argv to runChild() and folds its result into a Run. The status is used only if the child
// exited, since it is no exit code otherwise.
Run run(std::vector<std::string> const& argv) {
    auto const result = runChild(argv);
    return {result.exited ? result.status : -1, result.output()};
}

TEST(RtlsExamples, ReadConfigPrintsTheAnchorsSettings) {
    RtlsEmulator emulator(RtlsEmulator::Role::Anchor);
    emulator.start();
    // The emulator is a local of the test and outlives this call, so the device path stays served
    // until the child has ended.
    auto const result = run({READ_RTLS_CONFIG, emulator.devicePath()});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    // The searched text includes the column padding, so a change to the example's layout fails
    // here as well as a wrong value.
    EXPECT_NE(result.output.find("device type:       anchor"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("label:             0xA01"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("position:          (0, 0, 2000) mm"), std::string::npos);
}

TEST(RtlsExamples, StreamTrackerPrintsFramesAndSwitchesTheStreamOff) {
    RtlsEmulator emulator(RtlsEmulator::Role::Tracker);
    auto settings = emulator.settings();
    // The settings are fetched, changed in one field and written back, which leaves the emulator's
    // other defaults as they were.
    settings.update_time_ms = 10;
    emulator.setSettings(settings);
    emulator.start();
    auto const result = run({STREAM_TRACKER, emulator.devicePath(), "5"});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("D1="), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("position ("), std::string::npos) << result.output;
    // The switch-off is on the line when the program ends; the device takes it a moment later.
    auto const limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Running out of time does not fail here. The loop just ends, and the check after it decides
    // on the setting as it then stands.
    while (emulator.settings().stream_enabled && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(emulator.settings().stream_enabled);
}

TEST(RtlsExamples, StreamTrackerRefusesAnAnchor) {
    RtlsEmulator emulator(RtlsEmulator::Role::Anchor);
    emulator.start();
    auto const result = run({STREAM_TRACKER, emulator.devicePath(), "5"});
    // A wrong device role ends with 1, while the replay example below ends with 2 for a capture it
    // cannot read.
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.output.find("the device is not a tracker"), std::string::npos);
}

#ifdef REPLAY_RTLS_CONFIG
TEST(ReplayExample, ReadsTheConfigurationOfARecordedSession) {
    std::string const path = ::testing::TempDir() + "replay_example_anchor.capture";
    {
        // This inner block ends before the replay starts, so device, ports and emulator are
        // destroyed by then and the child depends on the capture file alone.
        RtlsEmulator emulator(RtlsEmulator::Role::Anchor);
        emulator.start();
        auto serial = std::make_shared<portlink::Serial>(emulator.devicePath());
        auto port = std::make_shared<portlink::RecordingSerial>(serial);
        // Recording starts before open(), so the session is covered from its first byte.
        ASSERT_TRUE(port->startRecording(path, {"rtls"}));
        port->setTimeout(std::chrono::milliseconds(200));
        ASSERT_TRUE(port->open());
        RtlsDevice device(port, 0);
        ASSERT_TRUE(device.requestConfig());
    }
    auto const result = run({REPLAY_RTLS_CONFIG, path});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("anchor 0xA01, firmware 1.0.2, update time 100 ms\n"),
              std::string::npos)
        << result.output;

    // Opening the stream truncates the capture, and the temporary is destroyed at the end of this
    // statement, which flushes and closes the file before the child reads it.
    std::ofstream(path) << "velmora-capture 9\n";
    auto const damaged = run({REPLAY_RTLS_CONFIG, path});
    EXPECT_EQ(damaged.exit_code, 2);
    EXPECT_NE(damaged.output.find("line 1: format version '9' is not supported"), std::string::npos)
        << damaged.output;
    std::remove(path.c_str());
}
#endif

}  // namespace
}  // namespace velmora::tests
