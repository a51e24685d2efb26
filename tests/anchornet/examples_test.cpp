// The RTLS examples run against the emulator, as a user runs them.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <devsim/RtlsEmulator.h>
#include <tests/support/ChildProcess.h>

namespace velmora::testing {
namespace {

using devsim::RtlsEmulator;

struct Run {
    int exit_code;
    std::string output;  // standard output, then standard error
};

Run run(std::vector<std::string> const& argv) {
    auto const result = runChild(argv);
    return {result.exited ? result.status : -1, result.output()};
}

TEST(RtlsExamples, ReadConfigPrintsTheAnchorsSettings) {
    RtlsEmulator emulator(RtlsEmulator::Role::Anchor);
    emulator.start();
    auto const result = run({READ_RTLS_CONFIG, emulator.devicePath()});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("device type:       anchor"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("label:             0xA01"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("position:          (0, 0, 2000) mm"), std::string::npos);
}

TEST(RtlsExamples, StreamTrackerPrintsFramesAndSwitchesTheStreamOff) {
    RtlsEmulator emulator(RtlsEmulator::Role::Tracker);
    auto settings = emulator.settings();
    settings.update_time_ms = 10;
    emulator.setSettings(settings);
    emulator.start();
    auto const result = run({STREAM_TRACKER, emulator.devicePath(), "5"});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("D1="), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("position ("), std::string::npos) << result.output;
    EXPECT_FALSE(emulator.settings().stream_enabled);
}

TEST(RtlsExamples, StreamTrackerRefusesAnAnchor) {
    RtlsEmulator emulator(RtlsEmulator::Role::Anchor);
    emulator.start();
    auto const result = run({STREAM_TRACKER, emulator.devicePath(), "5"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.output.find("the device is not a tracker"), std::string::npos);
}

}  // namespace
}  // namespace velmora::testing
