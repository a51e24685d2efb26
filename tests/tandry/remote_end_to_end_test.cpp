// The remote control driver on a real Serial port against the remote emulator.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <devsim/RemoteEmulator.h>
#include <tandry/TandryRemoteControl.h>
#include <tests/support/LogCapture.h>
#include <tests/tandry/EmulatedLine.h>

namespace velmora {
namespace {

using devsim::RemoteEmulator;
using tests::LogCapture;
using Level = spdlog::level::level_enum;

// Members are built in the order they are declared, and that order matters: port_ opens the path
// that emulator_ gives, and remote_ takes port_. The constructor body runs after them, so the port
// is already open when the pacing is set and the emulator starts. Destruction runs the other way,
// driver and port before emulator.
class RemoteEndToEnd : public ::testing::Test {
protected:
    RemoteEndToEnd() {
        emulator_.setPacing(tests::adapterPacing());
        emulator_.start();
    }

    LogCapture log_;
    RemoteEmulator emulator_;
    std::shared_ptr<portlink::Serial> port_ = tests::openEmulatedPort(emulator_.devicePath());
    TandryRemoteControl remote_{port_};
};

TEST_F(RemoteEndToEnd, SettingsAreAcknowledgedAppliedAndReadBack) {
    ASSERT_TRUE(remote_.setBuzzer(true));
    ASSERT_TRUE(remote_.setButtonMode(TandryRemoteControl::TOGGLE));
    EXPECT_TRUE(emulator_.state().buzzer);
    EXPECT_EQ(emulator_.state().button_mode, 1);
    // Both variables start opposite to the expected answer, so a read that returns true without
    // filling them fails here.
    auto mode = TandryRemoteControl::HOLD;
    bool buzzer = false;
    ASSERT_TRUE(remote_.retrieveRemoteParameters(mode, buzzer));
    EXPECT_EQ(mode, TandryRemoteControl::TOGGLE);
    EXPECT_TRUE(buzzer);

    ASSERT_TRUE(remote_.setBuzzer(false));
    ASSERT_TRUE(remote_.setButtonMode(TandryRemoteControl::HOLD));
    ASSERT_TRUE(remote_.retrieveRemoteParameters(mode, buzzer));
    EXPECT_EQ(mode, TandryRemoteControl::HOLD);
    EXPECT_FALSE(buzzer);
    // The list must match exactly and in order: one info line for each of the four setter calls
    // and none from the two reads.
    std::vector<std::string> const expected = {"Buzzer activated", "Button mode changed to toggle",
                                               "Buzzer deactivated", "Button mode changed to hold"};
    EXPECT_EQ(log_.texts(Level::info), expected);
    EXPECT_TRUE(log_.texts(Level::err).empty());
}

TEST_F(RemoteEndToEnd, ModeOutsideHoldAndTogglePassesThrough) {
    RemoteEmulator::State state;
    // TOGGLE reaches the device as 1 and HOLD is the other named mode, so 2 shows that the driver
    // hands on the received number unchanged.
    state.button_mode = 2;
    state.buzzer = true;
    emulator_.setState(state);
    auto mode = TandryRemoteControl::HOLD;
    bool buzzer = false;
    ASSERT_TRUE(remote_.retrieveRemoteParameters(mode, buzzer));
    EXPECT_EQ(static_cast<int>(mode), 2);
}

struct FaultCase {
    std::string name;
    RemoteEmulator::Fault fault;
    std::string ack_error;
};

void PrintTo(FaultCase const& c, std::ostream* os) {
    *os << c.name;
}

// The first two faults fail on the number of bytes read, the last two on the content. The name
// becomes the test's suffix, so it must be unique and hold no spaces or punctuation.
std::vector<FaultCase> const kFaults = {
    {"Silence", RemoteEmulator::Fault::Silence, "ACK Error: Not enough bytes read!"},
    {"ShortAnswer", RemoteEmulator::Fault::ShortAnswer, "ACK Error: Not enough bytes read!"},
    {"WrongAnswer", RemoteEmulator::Fault::WrongAnswer, "ACK Error: NACK!"},
    {"CorruptedAnswer", RemoteEmulator::Fault::CorruptedAnswer, "ACK Error: NACK!"},
};

class RemoteFault : public RemoteEndToEnd, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(RemoteFault, CommandFailsWithItsMessage) {
    emulator_.setFault(GetParam().fault);
    EXPECT_FALSE(remote_.setBuzzer(true));
    EXPECT_EQ(log_.texts(Level::err), std::vector<std::string>{GetParam().ack_error});
    EXPECT_TRUE(log_.texts(Level::info).empty());
}

TEST_P(RemoteFault, SettingsReplyFailsAndLeavesTheOutParameters) {
    emulator_.setFault(GetParam().fault);
    // 5 and true are markers: a failed read that had already stored part of a reply could
    // overwrite them.
    auto mode = static_cast<TandryRemoteControl::button_mode>(5);
    bool buzzer = true;
    EXPECT_FALSE(remote_.retrieveRemoteParameters(mode, buzzer));
    EXPECT_EQ(static_cast<int>(mode), 5);
    EXPECT_TRUE(buzzer);
}

INSTANTIATE_TEST_SUITE_P(Remote, RemoteFault, ::testing::ValuesIn(kFaults),
                         [](auto const& info) { return info.param.name; });

TEST_F(RemoteEndToEnd, CorruptedCommandIsRefused) {
    // Sent as raw bytes, past setBuzzer(), so the refusal comes from the emulator. A refusal count
    // of 1 also shows that the driver did not send the command again.
    uint8_t const bad[3] = {0x09, 0x01, 0xBB};
    EXPECT_FALSE(remote_.writeCommandCheckACK(bad, sizeof bad));
    EXPECT_EQ(log_.texts(Level::err), std::vector<std::string>{"ACK Error: NACK!"});
    EXPECT_FALSE(emulator_.state().buzzer);
    EXPECT_EQ(emulator_.state().commands_refused, 1U);
}

TEST_F(RemoteEndToEnd, HungUpLineFails) {
    // A command and a settings read must both report the lost line by returning false; an
    // exception would fail the test.
    emulator_.hangUp();
    EXPECT_FALSE(remote_.setBuzzer(true));
    auto mode = TandryRemoteControl::HOLD;
    bool buzzer = false;
    EXPECT_FALSE(remote_.retrieveRemoteParameters(mode, buzzer));
}

}  // namespace
}  // namespace velmora
