// Devices that do not answer or send garbage: exit status 1 with one clear line, or for a
// listener skipped reports, and never a crash or a hang.

#include <gtest/gtest.h>

#include <chrono>

#include <tests/tools/ScriptedLine.h>
#include <tests/tools/Uwbctl.h>

using velmora::tests::runUwbctl;
using velmora::tests::ScriptedLine;

namespace {

struct SilentCase {
    std::vector<std::string> command;
    std::string what;
};

class SilentDevice : public ::testing::TestWithParam<SilentCase> {};

TEST_P(SilentDevice, ExitsOneNamingPortAndWhatFailed) {
    ScriptedLine const device;
    auto args = GetParam().command;
    args.insert(args.begin(), {"--timeout", "100", "--port", device.path()});
    auto const result = runUwbctl(args);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("uwbctl: " + device.path() + ": " + GetParam().what + "\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Uwbctl, SilentDevice,
    ::testing::Values(
        SilentCase{{"rtls", "config"}, "the device sent no complete configuration report"},
        SilentCase{{"rtls", "set", "label", "A2B"}, "the device did not acknowledge the label"},
        SilentCase{{"rtls", "set", "position", "1", "-2", "3"},
                   "the device sent no complete configuration report"},
        SilentCase{{"rtls", "restart"}, "the device did not acknowledge the restart"},
        SilentCase{{"rtls", "stream", "on"}, "the device sent no complete configuration report"},
        SilentCase{{"rtls", "listen", "--count", "1"},
                   "the device sent no complete configuration report"},
        SilentCase{{"beacon", "info"}, "the beacon sent no device information"},
        SilentCase{{"beacon", "mode", "text"},
                   "the beacon did not acknowledge the output mode text"},
        SilentCase{{"beacon", "span", "1200"}, "the beacon did not acknowledge the span 1200"},
        SilentCase{{"beacon", "rs485", "--baud", "9600"},
                   "the beacon did not acknowledge the RS485 settings"},
        SilentCase{{"remote", "buzzer", "on"}, "the remote did not acknowledge the buzzer setting"},
        SilentCase{{"remote", "show"}, "the remote sent no valid settings reply"}),
    [](auto const& info) { return velmora::tests::caseName(info.param.command); });

std::string const kGarbage = std::string(
    "\x46\x4d\xff\x00garbage\r\n\x99\x00"
    "FM\tx\ty\n",
    22);

class GarbageDevice : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(GarbageDevice, RefusedWithoutCrash) {
    ScriptedLine const device({}, kGarbage);
    auto args = GetParam();
    args.insert(args.begin(), {"--timeout", "100", "--port", device.path()});
    auto const result = runUwbctl(args);
    EXPECT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("uwbctl: " + device.path() + ": "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Uwbctl, GarbageDevice,
                         ::testing::Values(std::vector<std::string>{"rtls", "config"},
                                           std::vector<std::string>{"rtls", "set", "led", "on"},
                                           std::vector<std::string>{"rtls", "listen"},
                                           std::vector<std::string>{"beacon", "ema", "8"},
                                           std::vector<std::string>{"beacon", "swap", "on"},
                                           std::vector<std::string>{"remote", "button", "hold"},
                                           std::vector<std::string>{"remote", "show"}),
                         [](auto const& info) { return velmora::tests::caseName(info.param); });

// Lines that never form the report would keep the report reader going for ever; the exchange
// bound (ten read time-outs in all) ends the command and the line says why.
TEST(EndlessGarbage, EndsTheReportReadWithTheReason) {
    using namespace std::chrono_literals;
    ScriptedLine const device({}, "1,2,3\nnot a report line\n");
    auto const start = std::chrono::steady_clock::now();
    auto const result = runUwbctl({"--timeout", "400", "--port", device.path(), "rtls", "config"});
    auto const elapsed = std::chrono::steady_clock::now() - start;
    // Lines keep coming, so the command lasts the whole bound; the margin above it is generous
    // (the program's start on a busy machine) but far below a bound of twice as many time-outs.
    EXPECT_GE(elapsed, 10 * 400ms);
    EXPECT_LT(elapsed, 10 * 400ms + 3500ms);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("uwbctl: " + device.path() +
                              ": the device sent no complete configuration report (it kept "
                              "sending data that is no answer)\n"),
              std::string::npos)
        << result.err;
}

// A configuration report whose priority is no number: the driver's conversion throws, the tool
// reports it.
TEST(UnreadableReport, ExitsOneWithAClearLine) {
    std::string const report =
        "Device Type:Tracker\nVELMORA UWB 3D RTLS Firmware Version:1.0\nSerial ID:7\n"
        "Initiator Mode:Disabled\nDevice Priority:high\nDevice Label:A\nNetwork ID:1\n"
        "Network Update Time[ms]:100\nAuto Anchor Positioning (AAP):Disabled\n"
        "Anchor Height for AAP [mm]:0\nTracker Stream Mode:Disabled\nTracker Message Mode:Short\n"
        "LED Mode:Enabled\nDevice Position X [mm]:0\nDevice Position Y [mm]:0\n"
        "Device Position Z [mm]:0\nCONFIG:END\n";
    ScriptedLine const device([&](std::string const&) {
        return report;  // NOLINT(performance-no-automatic-move): a copy for each call
    });
    auto const result =
        runUwbctl({"--timeout", "100", "--port", device.path(), "--json", "rtls", "config"});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("uwbctl: " + device.path() +
                              ": the configuration report holds a value that is no number\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.out, "");
}

// Device texts that are not UTF-8 still make valid JSON.
TEST(InfoLine, BytesThatAreNotUtf8AreReplacedInJson) {
    ScriptedLine const device(
        [](std::string const&) { return std::string("\x01MB \xff\xfe v1\n"); });
    auto const result =
        runUwbctl({"--timeout", "100", "--port", device.path(), "--json", "beacon", "info"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "{\"info\":\"MB \xEF\xBF\xBD\xEF\xBF\xBD v1\"}\n");
}

// A beacon that acknowledges the switch to text output and then sends reports without numbers,
// with numbers out of range and plain noise: each is skipped with a warning.
TEST(GarbageBeaconReports, ListenSkipsThemAndEndsCleanly) {
    std::string const text_ack("\x00\x01\x00\x15", 4);
    ScriptedLine const device(
        [&](std::string const&) {
            return text_ack;  // NOLINT(performance-no-automatic-move): a copy for each call
        },
        "FM\tabc\t1\nFM\t1e99\t2\n\x01\x02 noise\n");
    auto const result = runUwbctl({"--timeout", "100", "--port", device.path(), "beacon", "listen",
                                   "--mode", "text", "--seconds", "0.5"});
    EXPECT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("skipped a position report without a number"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("skipped a position report with a number out of range"),
              std::string::npos)
        << result.err;
}

}  // namespace
