// Every command against the device emulators, reached both ways a user can: --simulate (the
// emulator in uwbctl's own process) and --port on a separate uwb_devsim process.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include <tests/support/TempDir.h>

#include <tests/tools/EmulatorProcess.h>
#include <tests/tools/Uwbctl.h>

using velmora::tests::caseName;
using velmora::tests::ChildProcess;
using velmora::tests::EmulatorProcess;
using velmora::tests::runUwbctl;
using velmora::tests::uwbctl;

namespace {

using Args = std::vector<std::string>;

// Runs uwbctl against emulated trackers, anchors, beacons and remotes and checks exit status,
// standard output and error output. DeviceAccess turns a Device and a Reach into the global
// options that stand before a command's own words, and for Process it also owns the emulator for
// the length of the test. runUwbctl runs a command to its end, while ChildProcess holds a listener
// that a test interrupts midway. The suites that take a Reach run the same body both ways. The
// SeparateEmulator and StreamingTracker tests use a separate process only, because they check what
// one command leaves in the device for the next.
enum class Reach { Simulate, Process };

// Which emulator a command needs: uwb_devsim's arguments, uwbctl's --simulate value.
struct Device {
    // Handed to EmulatorProcess as it stands, and read only for Reach::Process.
    Args devsim;
    // Empty means that --simulate goes out without a value, so uwbctl picks the emulator itself.
    std::string role;  // for --simulate
};

// With no role named, --simulate has to give a tracker for rtls commands;
// ConfigShowsAllSixteenSettings checks that it does.
Device const kTracker{{"rtls", "--role", "tracker"}, ""};
Device const kAnchor{{"rtls", "--role", "anchor"}, "anchor"};
// A beacon that reports no positions for the settings (reports would race the acknowledgements),
// and one that reports for the listeners.
Device const kBeacon{{"beacon", "--rate", "0"}, ""};
// The rate counts for Reach::Process only. Under --simulate this device and kBeacon give the same
// options, since neither names a role.
Device const kReportingBeacon{{"beacon", "--rate", "20"}, ""};
Device const kRemote{{"remote"}, ""};

// Builds the global options that reach `device` the chosen way; keeps the process alive.
class DeviceAccess {
public:
    // For kAnchor, Simulate gives "--simulate anchor" and Process gives "--port" with the path of
    // the emulator just started.
    DeviceAccess(Reach reach, Device const& device) {
        if (reach == Reach::Process) {
            // The emulator has to be running first, because the next line asks it for its path.
            process_ = std::make_unique<EmulatorProcess>(device.devsim);
            global_ = {"--port", process_->path()};
        } else {
            global_ = {"--simulate"};
            // Without this check an empty role would reach uwbctl as an empty argument of its own.
            if (!device.role.empty()) {
                global_.push_back(device.role);
            }
        }
    }

    // Puts the global options first, then --json if wanted, then the command. For kAnchor under
    // Simulate, {"rtls", "config"} with json set becomes: --simulate anchor --json rtls config.
    Args command(Args const& args, bool json = false) const {
        Args out = global_;
        if (json) {
            out.push_back("--json");
        }
        out.insert(out.end(), args.begin(), args.end());
        return out;
    }

private:
    // Null under Simulate. The path in global_ belongs to this process, so a DeviceAccess has to
    // outlive each uwbctl run that uses its options.
    std::unique_ptr<EmulatorProcess> process_;
    // Set once in the constructor. command() works on a copy, so one access can serve several runs
    // against the same device.
    Args global_;
};

// The result ends up in a test name, where GoogleTest accepts only letters, digits and
// underscores.
std::string reachName(Reach reach) {
    return reach == Reach::Simulate ? "simulate" : "process";
}

// --- one-shot commands: exact output in text and JSON, exit status 0 -------------------------

struct CommandCase {
    Device device;
    Args args;
    // Expected standard output without its final newline, which the test adds.
    std::string text;
    // Compared as plain text and not as parsed JSON, so key order and spacing count as well.
    std::string json;
};

// The tuple is what Combine produces: one command case paired with one way of reaching the device.
class Command : public ::testing::TestWithParam<std::tuple<CommandCase, Reach>> {};

TEST_P(Command, PrintsItsResultInTextAndJson) {
    auto const& [c, reach] = GetParam();
    // Both runs below share this access. Under Process the JSON run therefore meets a device on
    // which the text run has already made the setting, so a case added here must print the same
    // result when repeated. A new access for each test keeps the cases apart: "remote show" still
    // finds the button on hold and the buzzer off, whatever the other cases set.
    DeviceAccess const access(reach, c.device);

    auto const text = runUwbctl(access.command(c.args));
    EXPECT_EQ(text.status, 0) << text.err;
    // The whole output is compared, so an extra line or a missing final newline fails the test.
    EXPECT_EQ(text.out, c.text + "\n");
    // A command that succeeds has nothing to say on the error output, not even a warning.
    EXPECT_EQ(text.err, "");

    auto const json = runUwbctl(access.command(c.args, true));
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out, c.json + "\n");
}

// Combine crosses 22 commands with 2 reaches, which gives 44 tests. Each case names a device of
// the role its setting needs, because uwbctl refuses, for example, the anchor height on a tracker.
// Some expectations also fix how a value is written back: the label is given as A2B and printed as
// 0xa2b.
INSTANTIATE_TEST_SUITE_P(
    Uwbctl, Command,
    ::testing::Combine(
        ::testing::Values(
            CommandCase{kTracker,
                        {"rtls", "set", "role", "anchor", "3"},
                        "role: anchor, priority 3",
                        R"({"device_type":"anchor","device_priority":3})"},
            CommandCase{kTracker,
                        {"rtls", "set", "label", "A2B"},
                        "label: 0xa2b",
                        R"({"device_label":"0xa2b"})"},
            CommandCase{kTracker,
                        {"rtls", "set", "network-id", "0x1f"},
                        "network ID: 0x1f",
                        R"({"network_id":"0x1f"})"},
            CommandCase{kTracker,
                        {"rtls", "set", "update-time", "500"},
                        "update time: 500 ms",
                        R"({"update_time_ms":500})"},
            CommandCase{
                kTracker, {"rtls", "set", "led", "off"}, "LED: off", R"({"led_enabled":false})"},
            CommandCase{kTracker,
                        {"rtls", "set", "message", "short"},
                        "tracker messages: short",
                        R"({"tracker_msg_mode":"short"})"},
            CommandCase{kAnchor,
                        {"rtls", "set", "position", "1000", "-2000", "1500"},
                        "position: 1000 -2000 1500 mm",
                        R"({"position_x_mm":1000,"position_y_mm":-2000,"position_z_mm":1500})"},
            CommandCase{kAnchor,
                        {"rtls", "set", "height", "1800"},
                        "anchor height: 1800 mm",
                        R"({"anchor_height_mm":1800})"},
            CommandCase{kAnchor,
                        {"rtls", "set", "initiator", "off"},
                        "initiator mode: off",
                        R"({"initiator_mode":false})"},
            CommandCase{kAnchor,
                        {"rtls", "set", "aap", "on"},
                        "auto anchor positioning: on",
                        R"({"aap_enabled":true})"},
            CommandCase{
                kTracker, {"rtls", "restart"}, "restart triggered", R"({"restarted":true})"},
            CommandCase{kTracker,
                        {"rtls", "stream", "off"},
                        "tracker stream: off",
                        R"({"tracker_stream_enabled":false})"},
            CommandCase{
                kBeacon, {"beacon", "mode", "text"}, "output mode: text", R"({"mode":"text"})"},
            CommandCase{
                kBeacon, {"beacon", "span", "1500"}, "beacons span: 1500", R"({"span":1500})"},
            CommandCase{kBeacon,
                        {"beacon", "span", "auto"},
                        "span auto-calibration started",
                        R"({"span":"auto"})"},
            CommandCase{
                kBeacon, {"beacon", "swap", "on"}, "beacons swapped: on", R"({"swapped":true})"},
            CommandCase{kBeacon, {"beacon", "ema", "8"}, "EMA window: 8", R"({"ema_window":8})"},
            CommandCase{kBeacon,
                        {"beacon", "rs485", "--baud", "9600", "--parity", "even"},
                        "RS485: 9600 baud, parity even",
                        R"({"rs485_baud":9600,"rs485_parity":"even"})"},
            CommandCase{kBeacon,
                        {"beacon", "slave-id", "7"},
                        "RS485 slave id: 7",
                        R"({"rs485_slave_id":7})"},
            CommandCase{kRemote, {"remote", "buzzer", "on"}, "buzzer: on", R"({"buzzer":true})"},
            CommandCase{kRemote,
                        {"remote", "button", "toggle"},
                        "button: toggle",
                        R"({"button":"toggle"})"},
            CommandCase{kRemote,
                        {"remote", "show"},
                        "button  hold\nbuzzer  off",
                        R"({"button":"hold","buzzer":false})"}),
        ::testing::Values(Reach::Simulate, Reach::Process)),
    [](auto const& info) {
        // Names within a suite must be unique, so the whole argument list goes in: "beacon span
        // 1500" and "beacon span auto" differ only in their last word.
        return caseName(std::get<0>(info.param).args) + "_" + reachName(std::get<1>(info.param));
    });

// --- reading back -------------------------------------------------------------------------------

class ReadBack : public ::testing::TestWithParam<Reach> {};

// Each test starts a new emulator, so the values expected here are the ones it starts with.
TEST_P(ReadBack, ConfigShowsAllSixteenSettings) {
    DeviceAccess const access(GetParam(), kTracker);
    auto const json = runUwbctl(access.command({"rtls", "config"}, true));
    ASSERT_EQ(json.status, 0) << json.err;
    auto const config = nlohmann::json::parse(json.out);
    // The count notices a setting added to or dropped from the report, even one that is not looked
    // at below.
    EXPECT_EQ(config.size(), 16u);
    EXPECT_EQ(config["device_type"], "tracker");
    EXPECT_EQ(config["device_label"], "0xb01");
    EXPECT_EQ(config["tracker_msg_mode"], "long");

    auto const text = runUwbctl(access.command({"rtls", "config"}));
    ASSERT_EQ(text.status, 0) << text.err;
    // The match covers the padding between name and value and the newline after it, so a shifted
    // column or a longer value fails too.
    EXPECT_NE(text.out.find("Device type              tracker\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Device label             0xb01\n"), std::string::npos);
    EXPECT_NE(text.out.find("Position Z               0 mm\n"), std::string::npos);
}

TEST_P(ReadBack, BeaconInfoIsTheDevicesLine) {
    DeviceAccess const access(GetParam(), kBeacon);
    auto const text = runUwbctl(access.command({"beacon", "info"}));
    ASSERT_EQ(text.status, 0) << text.err;
    // rfind with position 0 can match at the start only, so this is a test for the prefix.
    EXPECT_EQ(text.out.rfind("MB-EMU", 0), 0u) << text.out;
    auto const json = runUwbctl(access.command({"beacon", "info"}, true));
    // The text output ends with a newline that the JSON value does not have, so the last character
    // is cut off before comparing. Under Process both runs ask the same beacon.
    EXPECT_EQ(nlohmann::json::parse(json.out)["info"], text.out.substr(0, text.out.size() - 1));
}

TEST_P(ReadBack, TrackerOnlySettingOnAnAnchorIsRefused) {
    DeviceAccess const access(GetParam(), kAnchor);
    auto const result = runUwbctl(access.command({"rtls", "set", "message", "long"}));
    // Status 1 is for a device that does not suit the command. Wrong arguments end with 2, as the
    // listening tests below check.
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("the device is an anchor; the message mode applies to trackers "
                              "only\n"),
              std::string::npos)
        << result.err;
    // Listening depends on the role as well, and is refused with a message of its own.
    auto const listen = runUwbctl(access.command({"rtls", "listen", "--count", "1"}));
    EXPECT_EQ(listen.status, 1);
    EXPECT_NE(listen.err.find("the device is an anchor; listening applies to trackers only"),
              std::string::npos);
}

// The opposite of the test above. Under Simulate it also relies on an unnamed role being a
// tracker.
TEST_P(ReadBack, AnchorOnlySettingOnATrackerIsRefused) {
    DeviceAccess const access(GetParam(), kTracker);
    auto const result = runUwbctl(access.command({"rtls", "set", "height", "100"}));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("the device is a tracker; the anchor height applies to anchors "
                              "only\n"),
              std::string::npos)
        << result.err;
}

INSTANTIATE_TEST_SUITE_P(Uwbctl, ReadBack, ::testing::Values(Reach::Simulate, Reach::Process),
                         [](auto const& info) { return reachName(info.param); });

// Settings stay in a device that outlives one command.
TEST(SeparateEmulator, SettingsReadBackFromTheDevice) {
    // The three runs must meet one and the same device. With --simulate the emulator lives in
    // uwbctl's process and its settings would go with each run.
    DeviceAccess const rtls(Reach::Process, kTracker);
    // A failed setting ends the test here, so that the values read back below are not blamed for
    // it.
    ASSERT_EQ(runUwbctl(rtls.command({"rtls", "set", "label", "C0DE"})).status, 0);
    ASSERT_EQ(runUwbctl(rtls.command({"rtls", "set", "update-time", "300"})).status, 0);
    auto const config =
        nlohmann::json::parse(runUwbctl(rtls.command({"rtls", "config"}, true)).out);
    // Typed as C0DE, read back in lower case with the 0x prefix.
    EXPECT_EQ(config["device_label"], "0xc0de");
    EXPECT_EQ(config["update_time_ms"], 300);

    // A second emulator beside the first, which is still running; each is reached by its own path.
    DeviceAccess const remote(Reach::Process, kRemote);
    ASSERT_EQ(runUwbctl(remote.command({"remote", "buzzer", "on"})).status, 0);
    ASSERT_EQ(runUwbctl(remote.command({"remote", "button", "toggle"})).status, 0);
    // Both values differ from what a new remote shows, which is hold and off, so the two settings
    // must have reached the device.
    EXPECT_EQ(runUwbctl(remote.command({"remote", "show"}, true)).out,
              "{\"button\":\"toggle\",\"buzzer\":true}\n");
}

// --- listening ----------------------------------------------------------------------------------

class Listen : public ::testing::TestWithParam<Reach> {};

// Reads the output line by line, one JSON object each. A cut or mixed line makes the parser throw
// and fails the test.
TEST_P(Listen, TrackerCountDeliversExactlyThatManyFramesInOrder) {
    DeviceAccess const access(GetParam(), kTracker);
    auto const result =
        runUwbctl(access.command({"rtls", "listen", "--count", "5", "--format", "json"}));
    ASSERT_EQ(result.status, 0) << result.err;
    std::istringstream lines(result.out);
    std::vector<int> sequence;
    for (std::string line; std::getline(lines, line);) {
        auto const frame = nlohmann::json::parse(line);
        EXPECT_EQ(frame["type"], "tracker_frame");
        EXPECT_EQ(frame["version"], 2);
        // The emulator raises this value by one with each frame, so it serves as the frame number.
        sequence.push_back(frame["first_value"].get<int>());
        EXPECT_EQ(frame["anchors"].size(), 4u);
        EXPECT_EQ(frame["anchors"][0]["values"].size(), 4u);
        // The coordinates looked for in the next line go with a valid position.
        EXPECT_TRUE(frame["position_valid"].get<bool>());
        EXPECT_TRUE(frame.contains("x_mm") && frame.contains("y_mm") && frame.contains("z_mm"));
    }
    ASSERT_EQ(sequence.size(), 5u);
    for (std::size_t i = 1; i < sequence.size(); ++i) {
        // Neighbours must differ by exactly one: 7, 8, 9 passes, while 7, 9 means a lost frame and
        // 8, 7 a wrong order.
        EXPECT_EQ(sequence[i], sequence[i - 1] + 1);
    }
}

TEST_P(Listen, TrackerCsvHasHeaderThenOneRowPerFrame) {
    DeviceAccess const access(GetParam(), kTracker);
    auto const result =
        runUwbctl(access.command({"rtls", "listen", "--count", "3", "--format", "csv"}));
    ASSERT_EQ(result.status, 0) << result.err;
    std::istringstream lines(result.out);
    std::string header;
    std::getline(lines, header);
    // Only the start of the header is fixed here; the remaining anchor columns follow it.
    EXPECT_EQ(header.rfind("time,first_value,position_valid,x_mm,y_mm,z_mm,anchors,a1_number,", 0),
              0u);
    int rows = 0;
    for (std::string line; std::getline(lines, line); ++rows) {
        // Equal numbers of commas mean equal numbers of columns, provided that no field contains a
        // comma itself.
        EXPECT_EQ(std::count(line.begin(), line.end(), ','),
                  std::count(header.begin(), header.end(), ','));
    }
    EXPECT_EQ(rows, 3);
}

// The option gives the first two raw values of each anchor a name. The named fields stand beside
// the values array, so the two can be compared within the same line.
TEST_P(Listen, TrackerAnchorValuesWithTheEmulatorsMeaning) {
    DeviceAccess const access(GetParam(), kTracker);
    auto const result = runUwbctl(access.command(
        {"rtls", "listen", "--count", "2", "--format", "json", "--anchor-values", "emulator"}));
    ASSERT_EQ(result.status, 0) << result.err;
    std::istringstream lines(result.out);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        // The parsed frame must outlive the loop over its anchors.
        auto const frame = nlohmann::json::parse(line);
        // With an empty list the loop below would check nothing and the test would still pass.
        ASSERT_FALSE(frame["anchors"].empty()) << line;
        for (auto const& anchor : frame["anchors"]) {
            EXPECT_EQ(anchor["emulator_distance_mm"], anchor["values"][0]) << line;
            EXPECT_EQ(anchor["emulator_quality"], anchor["values"][1]) << line;
        }
    }
    EXPECT_EQ(count, 2);
    auto const wrong =
        runUwbctl(access.command({"rtls", "listen", "--count", "1", "--anchor-values", "mm"}));
    // "mm" is not a meaning the option knows, which makes this a usage error.
    EXPECT_EQ(wrong.status, 2) << wrong.err;
}

// --filter prints tracks of the frames in order; --site moves them into the site's frame and adds
// the zone events; a bad site file is refused with its line and key.
TEST_P(Listen, TrackerFilterAndSite) {
    DeviceAccess const access(GetParam(), kTracker);
    auto const filtered = runUwbctl(
        access.command({"rtls", "listen", "--count", "4", "--filter", "--format", "csv"}));
    ASSERT_EQ(filtered.status, 0) << filtered.err;
    std::istringstream rows(filtered.out);
    std::string header;
    std::getline(rows, header);
    // The filtered output has a header of its own, with outcome and outlier columns that the plain
    // frame rows lack.
    EXPECT_EQ(header.rfind("time,first_value,outcome,outlier,x_mm,", 0), 0u) << header;
    int rows_seen = 0;
    for (std::string row; std::getline(rows, row); ++rows_seen) {
        EXPECT_EQ(std::count(row.begin(), row.end(), ','),
                  std::count(header.begin(), header.end(), ','))
            << row;
    }
    // One row for each of the four frames.
    EXPECT_EQ(rows_seen, 4);

    velmora::tests::TempDir dir;
    std::string const site = dir.path() + "/site.toml";
    // The temporary stream closes at the end of the statement, so the file is complete before
    // uwbctl reads it. The frame lies 100000 mm up, which makes a track moved into it easy to tell
    // from one that was not. The room reaches 50000 mm from the origin to each side in x and y,
    // wide enough to hold the emulator's whole path.
    std::ofstream(site) << "[frame]\nz_mm = 100000\n[zones]\ndwell_s = 0.1\n[[zone]]\nname = "
                           "\"room\"\ncorners_mm = [[-50000, -50000], [50000, -50000], [50000, "
                           "50000], [-50000, 50000]]\n";
    auto const json = runUwbctl(
        access.command({"rtls", "listen", "--count", "6", "--site", site, "--format", "json"}));
    ASSERT_EQ(json.status, 0) << json.err;
    std::istringstream lines(json.out);
    int tracks = 0, events = 0;
    // Number of the latest track. The first track must exceed -1, so a frame number of 0 is
    // accepted.
    int64_t previous = -1;
    for (std::string line; std::getline(lines, line);) {
        auto const message = nlohmann::json::parse(line);
        if (message["type"] == "zone_event") {
            ++events;
            // An event carries the number of the frame that caused it. Printed ahead of that
            // frame's track, it would not match the latest number yet.
            EXPECT_EQ(message["first_value"].get<int64_t>(), previous) << "after its frame's track";
            EXPECT_EQ(message["event"], "enter");
            // Events have none of the track fields checked below and do not move the frame number
            // on.
            continue;
        }
        ++tracks;
        EXPECT_EQ(message["type"], "track") << line;
        // Tracks must rise but need not be consecutive, unlike the plain frames above.
        EXPECT_GT(message["first_value"].get<int64_t>(), previous);
        previous = message["first_value"].get<int64_t>();
        // The site adds 100000 mm, so the limit leaves 10000 mm of room for the tracker's own
        // height.
        EXPECT_GT(message["z_mm"].get<double>(), 90000) << "in the site's frame: " << line;
    }
    // --count counts tracks and not lines: 6 tracks and 1 event make 7 lines.
    EXPECT_EQ(tracks, 6);
    // The tracker enters the room once and stays in it, so no second event may follow.
    EXPECT_EQ(events, 1) << json.out;

    std::ofstream(site, std::ios::trunc) << "[[zone]]\nname = \"x\"\n";
    auto const bad = runUwbctl(access.command({"rtls", "listen", "--count", "1", "--site", site}));
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find(site + ":1: zone[1].corners_mm: "), std::string::npos) << bad.err;

    // A device given as the site file is refused before anything is read from it.
    auto const device =
        runUwbctl(access.command({"rtls", "listen", "--count", "1", "--site", "/dev/zero"}));
    // /dev/zero has no end, so a run that tried to read it whole would not get as far as this
    // status.
    EXPECT_EQ(device.status, 2);
    EXPECT_NE(device.err.find("cannot read the site file /dev/zero: not a regular file"),
              std::string::npos)
        << device.err;
}

TEST_P(Listen, BeaconCountDeliversExactlyThatManyPositions) {
    DeviceAccess const access(GetParam(), kReportingBeacon);
    auto const text = runUwbctl(access.command({"beacon", "listen", "--count", "4"}));
    ASSERT_EQ(text.status, 0) << text.err;
    // Text output has no header, so each newline stands for one position.
    auto const lines = std::count(text.out.begin(), text.out.end(), '\n');
    EXPECT_EQ(lines, 4);
    EXPECT_NE(text.out.find("Z  distance "), std::string::npos) << text.out;

    auto const json = runUwbctl(
        access.command({"beacon", "listen", "--count", "2", "--mode", "text", "--format", "json"}));
    ASSERT_EQ(json.status, 0) << json.err;
    std::istringstream rows(json.out);
    int count = 0;
    for (std::string line; std::getline(rows, line); ++count) {
        auto const point = nlohmann::json::parse(line);
        // The emulated position keeps between 1 and 4 m from the beacons.
        EXPECT_GE(point["distance_m"].get<double>(), 1.0);
        EXPECT_LE(point["distance_m"].get<double>(), 4.0);
        // Both angles come from the same line and must agree within 0.01 degrees, which allows for
        // rounding: 0.5 rad goes with about 28.65 degrees.
        EXPECT_NEAR(point["angle_deg"].get<double>(),
                    point["angle_rad"].get<double>() * 180.0 / 3.14159265358979, 0.01);
    }
    EXPECT_EQ(count, 2);
}

TEST_P(Listen, SecondsEndsTheListenWithStatusZero) {
    DeviceAccess const access(GetParam(), kTracker);
    auto const result = runUwbctl(access.command({"rtls", "listen", "--seconds", "0.5"}));
    EXPECT_EQ(result.status, 0) << result.err;
    // How many frames fit into half a second depends on the machine, so only an empty output
    // counts as a failure.
    EXPECT_GT(std::count(result.out.begin(), result.out.end(), '\n'), 0);
}

// Ctrl-C while listening: the reader stops, the port closes, status 0, every line complete.
struct InterruptCase {
    Device device;
    // Has neither --count nor --seconds, so that nothing but the signal ends the listen.
    Args args;
};

class Interrupt : public ::testing::TestWithParam<std::tuple<InterruptCase, Reach>> {};

TEST_P(Interrupt, SigintEndsTheListenCleanly) {
    auto const& [c, reach] = GetParam();
    DeviceAccess const access(reach, c.device);
    // Runs beside the test, unlike runUwbctl, which would not return before the listen ends.
    ChildProcess listener(uwbctl(access.command(c.args)));
    // Output shows that uwbctl is past its start. A SIGINT that came before it was ready to handle
    // one would simply kill it.
    ASSERT_TRUE(listener.waitForLines(2, std::chrono::seconds(5)));
    listener.sendSignal(SIGINT);
    auto const result = listener.finish(std::chrono::seconds(5));
    EXPECT_FALSE(result.killed);
    // Ending by itself and being ended by the signal are told apart here; only the first is
    // accepted.
    EXPECT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.status, 0) << result.err;
    // back() needs a non-empty string, which the two lines awaited above ensure.
    EXPECT_EQ(result.out.back(), '\n');
    EXPECT_EQ(result.err, "");
}

// Two listeners and two reaches make four tests.
INSTANTIATE_TEST_SUITE_P(
    Uwbctl, Interrupt,
    ::testing::Combine(::testing::Values(InterruptCase{kTracker, {"rtls", "listen"}},
                                         InterruptCase{kReportingBeacon, {"beacon", "listen"}}),
                       ::testing::Values(Reach::Simulate, Reach::Process)),
    [](auto const& info) {
        return caseName(std::get<0>(info.param).args) + "_" + reachName(std::get<1>(info.param));
    });

// After an interrupted listen the tracker's stream is off again, as it was before.
TEST(SeparateEmulator, InterruptedListenSwitchesTheStreamBackOff) {
    DeviceAccess const access(Reach::Process, kTracker);
    ChildProcess listener(uwbctl(access.command({"rtls", "listen"})));
    // A printed frame proves that the stream was on, so finding it off later is the listener's
    // doing.
    ASSERT_TRUE(listener.waitForLines(1, std::chrono::seconds(5)));
    listener.sendSignal(SIGINT);
    // Waits for the listener to exit, because the next command needs the port that it holds.
    ASSERT_EQ(listener.finish(std::chrono::seconds(5)).status, 0);
    auto const config = runUwbctl(access.command({"rtls", "config"}, true));
    ASSERT_EQ(config.status, 0) << config.err;
    EXPECT_EQ(nlohmann::json::parse(config.out)["tracker_stream_enabled"], false);
}

// A tracker found streaming: its lines would mix into the configuration report and into a
// setting's acknowledgement, so the stream is switched off to read it and to set the message
// mode, and on again once the command is done, as the tracker was found.
class StreamingTracker : public ::testing::TestWithParam<Args> {};

TEST_P(StreamingTracker, AnswersAndIsLeftStreaming) {
    // --stream makes the tracker stream from the start. The Device may be a temporary, since the
    // constructor only reads it and keeps no reference.
    DeviceAccess const access(Reach::Process,
                              Device{{"rtls", "--role", "tracker", "--stream"}, ""});
    auto const result = runUwbctl(access.command(GetParam(), true));
    ASSERT_EQ(result.status, 0) << result.err;
    // A second run asks the device what the first one left behind.
    auto const config = runUwbctl(access.command({"rtls", "config"}, true));
    ASSERT_EQ(config.status, 0) << config.err;
    EXPECT_EQ(nlohmann::json::parse(config.out)["tracker_stream_enabled"], true);
}

// Covers a read, a setting and a listen. The listen must leave this stream on, whereas
// InterruptedListenSwitchesTheStreamBackOff expects it off, because there it was off before.
INSTANTIATE_TEST_SUITE_P(Uwbctl, StreamingTracker,
                         ::testing::Values(Args{"rtls", "config"},
                                           Args{"rtls", "set", "message", "long"},
                                           Args{"rtls", "listen", "--count", "3"}),
                         [](auto const& info) { return caseName(info.param); });

INSTANTIATE_TEST_SUITE_P(Uwbctl, Listen, ::testing::Values(Reach::Simulate, Reach::Process),
                         [](auto const& info) { return reachName(info.param); });

}  // namespace
