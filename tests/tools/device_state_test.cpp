// What reached the device: uwbctl's `rtls set` and `beacon` commands run against an emulator in the
// test's own process (uwbctl opens its pseudo-terminal with --port), and the emulator's state is
// checked after each command, not what uwbctl printed.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <devsim/BeaconEmulator.h>
#include <devsim/RtlsEmulator.h>

#include <tests/tools/Uwbctl.h>

namespace velmora::tests {
namespace {

using devsim::BeaconEmulator;
using devsim::RtlsEmulator;
using Args = std::vector<std::string>;

// Puts the port option ahead of the command, and runUwbctl() puts the program ahead of both:
// {"rtls", "restart"} becomes the uwbctl path, --port, the device path, rtls, restart. The call
// returns once uwbctl has ended, or has been killed at runChild()'s ten second limit, in which
// case the status is -1 and the callers' check for 0 fails.
ChildResult runAgainst(std::string const& device_path, Args const& args) {
    Args command = {"--port", device_path};
    command.insert(command.end(), args.begin(), args.end());
    return runUwbctl(command);
}

// --- rtls set -----------------------------------------------------------------------------------

struct RtlsCase {
    RtlsEmulator::Role role;
    // Serves twice: as the command to run and, through caseName(), as the name of the test.
    Args args;
    // Checks the emulator after the command (with gtest expectations).
    std::function<void(RtlsEmulator const&)> check;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RtlsCase; without it a failure would show the case as raw bytes.
void PrintTo(RtlsCase const& c, std::ostream* os) {
    *os << caseName(c.args);
}

class RtlsSetReachesTheDevice : public ::testing::TestWithParam<RtlsCase> {};

TEST_P(RtlsSetReachesTheDevice, EmulatorHoldsTheNewSetting) {
    // A new emulator for each case, so no setting carries over from another command and the cases
    // can run in any order or alone.
    RtlsEmulator emulator(GetParam().role);
    emulator.start();
    auto const result = runAgainst(emulator.devicePath(), GetParam().args);
    // Stops here when the command failed, so uwbctl's error text is shown instead of follow-up
    // failures from the check. The check itself runs after uwbctl has ended.
    ASSERT_EQ(result.status, 0) << result.err;
    GetParam().check(emulator);
}

using Role = RtlsEmulator::Role;

// Names come from caseName(), which drops signs: height -250 becomes rtls_set_height_250. A
// further case with height 250 would get the same name, and GoogleTest refuses duplicates.
INSTANTIATE_TEST_SUITE_P(
    Uwbctl, RtlsSetReachesTheDevice,
    ::testing::Values(
        RtlsCase{Role::Anchor,
                 {"rtls", "set", "position", "1000", "-2000", "1500"},
                 [](RtlsEmulator const& e) {
                     // One copy for all three axes, so the values belong to the same moment. The
                     // negative y shows that the sign survives the way from the command line to
                     // the device.
                     auto const s = e.settings();
                     EXPECT_EQ(s.x_mm, 1000);
                     EXPECT_EQ(s.y_mm, -2000);
                     EXPECT_EQ(s.z_mm, 1500);
                 }},
        RtlsCase{Role::Anchor,
                 {"rtls", "set", "height", "1800"},
                 [](RtlsEmulator const& e) { EXPECT_EQ(e.settings().anchor_height_mm, 1800); }},
        RtlsCase{Role::Anchor,
                 {"rtls", "set", "height", "-250"},
                 [](RtlsEmulator const& e) { EXPECT_EQ(e.settings().anchor_height_mm, -250); }},
        RtlsCase{Role::Anchor,
                 {"rtls", "set", "role", "tracker", "3"},
                 [](RtlsEmulator const& e) {
                     // The emulator starts in the opposite role, so a command that changed nothing
                     // fails here; the priority given after the role must arrive with it.
                     EXPECT_EQ(e.settings().role, RtlsEmulator::Role::Tracker);
                     EXPECT_EQ(e.settings().priority, 3);
                 }},
        RtlsCase{Role::Tracker,
                 {"rtls", "set", "role", "anchor", "4"},
                 [](RtlsEmulator const& e) {
                     EXPECT_EQ(e.settings().role, RtlsEmulator::Role::Anchor);
                     EXPECT_EQ(e.settings().priority, 4);
                 }},
        RtlsCase{Role::Tracker,
                 {"rtls", "set", "label", "A2B"},
                 [](RtlsEmulator const& e) { EXPECT_EQ(e.settings().label, 0xA2B); }},
        RtlsCase{Role::Tracker,
                 {"rtls", "set", "network-id", "0x1f"},
                 [](RtlsEmulator const& e) { EXPECT_EQ(e.settings().network_id, 0x1F); }},
        RtlsCase{Role::Tracker,
                 {"rtls", "set", "update-time", "500"},
                 [](RtlsEmulator const& e) { EXPECT_EQ(e.settings().update_time_ms, 500); }},
        RtlsCase{Role::Anchor,
                 {"rtls", "set", "initiator", "off"},
                 [](RtlsEmulator const& e) { EXPECT_FALSE(e.settings().initiator); }},
        RtlsCase{Role::Anchor,
                 {"rtls", "set", "aap", "on"},
                 [](RtlsEmulator const& e) { EXPECT_TRUE(e.settings().auto_positioning); }},
        RtlsCase{Role::Tracker,
                 {"rtls", "set", "led", "off"},
                 [](RtlsEmulator const& e) { EXPECT_FALSE(e.settings().led); }},
        RtlsCase{Role::Tracker,
                 {"rtls", "set", "message", "short"},
                 [](RtlsEmulator const& e) { EXPECT_FALSE(e.settings().long_messages); }},
        RtlsCase{Role::Tracker,
                 {"rtls", "stream", "on"},
                 [](RtlsEmulator const& e) { EXPECT_TRUE(e.settings().stream_enabled); }},
        RtlsCase{Role::Tracker,
                 {"rtls", "restart"},
                 [](RtlsEmulator const& e) { EXPECT_EQ(e.restarts(), 1); }}),
    [](auto const& info) { return caseName(info.param.args); });

// Settings not named by a command stay as they were.
TEST(RtlsSetReachesTheDevice, OnlyTheNamedSettingChanges) {
    RtlsEmulator emulator(RtlsEmulator::Role::Anchor);
    emulator.start();
    // A copy taken before the command, which later changes in the emulator cannot reach.
    auto before = emulator.settings();
    ASSERT_EQ(runAgainst(emulator.devicePath(), {"rtls", "set", "height", "1800"}).status, 0);
    auto after = emulator.settings();
    EXPECT_EQ(after.anchor_height_mm, 1800);
    after.anchor_height_mm = before.anchor_height_mm;
    // Compared as tuples, field by field, so a setting listed here that moved along with the
    // height fails the test even though the height itself is right. A new setting has to be added
    // to both tuples to be covered.
    EXPECT_EQ(std::make_tuple(after.role, after.priority, after.label, after.network_id,
                              after.update_time_ms, after.initiator, after.auto_positioning,
                              after.led, after.x_mm, after.y_mm, after.z_mm),
              std::make_tuple(before.role, before.priority, before.label, before.network_id,
                              before.update_time_ms, before.initiator, before.auto_positioning,
                              before.led, before.x_mm, before.y_mm, before.z_mm));
}

// --- beacon -------------------------------------------------------------------------------------

struct BeaconCase {
    Args args;
    // Gets a snapshot of the state, not the emulator, so the check and the test's own look at
    // rejected frames judge the same moment.
    std::function<void(BeaconEmulator::State const&)> check;
};

void PrintTo(BeaconCase const& c, std::ostream* os) {
    *os << caseName(c.args);
}

class BeaconCommandReachesTheDevice : public ::testing::TestWithParam<BeaconCase> {};

TEST_P(BeaconCommandReachesTheDevice, EmulatorHoldsTheNewSetting) {
    BeaconEmulator emulator;  // no position reports: only answers on the line
    emulator.start();
    auto const result = runAgainst(emulator.devicePath(), GetParam().args);
    ASSERT_EQ(result.status, 0) << result.err;
    auto const state = emulator.state();
    // Checked apart from the setting: a command that got through after a rejected frame would
    // still exit with 0 and leave the right value.
    EXPECT_EQ(state.frames_rejected, 0u);
    GetParam().check(state);
}

INSTANTIATE_TEST_SUITE_P(
    Uwbctl, BeaconCommandReachesTheDevice,
    ::testing::Values(
        BeaconCase{{"beacon", "mode", "text"},
                   [](auto const& s) { EXPECT_FALSE(s.binary_output); }},
        BeaconCase{{"beacon", "span", "1500"},
                   [](auto const& s) {
                       // A span given as a number must not also start a calibration; the next
                       // case, span auto, expects the count to be 1 instead.
                       EXPECT_EQ(s.span, 1500);
                       EXPECT_EQ(s.auto_calibrations, 0u);
                   }},
        BeaconCase{{"beacon", "span", "auto"},
                   [](auto const& s) { EXPECT_EQ(s.auto_calibrations, 1u); }},
        BeaconCase{{"beacon", "swap", "on"}, [](auto const& s) { EXPECT_TRUE(s.swapped); }},
        BeaconCase{{"beacon", "ema", "8"}, [](auto const& s) { EXPECT_EQ(s.ema_window, 8); }},
        BeaconCase{{"beacon", "rs485", "--baud", "9600", "--parity", "even"},
                   [](auto const& s) {
                       // Together with the next case this pins the parity numbers on the device:
                       // even is 2 and odd is 1, so swapping them fails both.
                       EXPECT_EQ(s.rs485_baud, 9600u);
                       EXPECT_EQ(s.rs485_parity, 2);
                   }},
        BeaconCase{{"beacon", "rs485", "--baud", "57600", "--parity", "odd"},
                   [](auto const& s) {
                       EXPECT_EQ(s.rs485_baud, 57600u);
                       EXPECT_EQ(s.rs485_parity, 1);
                   }},
        BeaconCase{{"beacon", "slave-id", "7"},
                   [](auto const& s) { EXPECT_EQ(s.rs485_slave_id, 7); }}),
    [](auto const& info) { return caseName(info.param.args); });

// Switching back: the second command of a pair undoes the first on the device.
TEST(BeaconCommandReachesTheDevice, SwapAndModeSwitchBack) {
    // One emulator serves all four commands, so what the first two set is still there for the last
    // two to undo. Each command is a new uwbctl process that opens the same device path again.
    BeaconEmulator emulator;
    emulator.start();
    // The pairs are interleaved, so each setting is switched back after a command for the other
    // one has run in between.
    for (Args const& args : {Args{"beacon", "swap", "on"}, Args{"beacon", "mode", "text"},
                             Args{"beacon", "swap", "off"}, Args{"beacon", "mode", "binary"}}) {
        ASSERT_EQ(runAgainst(emulator.devicePath(), args).status, 0) << caseName(args);
    }
    // The end state alone does not show that the first two commands took effect; the single cases
    // above check swap on and mode text.
    EXPECT_FALSE(emulator.state().swapped);
    EXPECT_TRUE(emulator.state().binary_output);
}

}  // namespace
}  // namespace velmora::tests
