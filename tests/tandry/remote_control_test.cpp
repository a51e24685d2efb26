// The remote control's commands, acknowledgement and settings reply, on a scripted port.

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tandry/TandryRemoteControl.h>
#include <tests/support/FakeSerial.h>
#include <tests/support/LogCapture.h>

namespace velmora {
namespace {

using tests::Bytes;
using tests::FakeSerial;
using tests::LogCapture;
using Level = spdlog::level::level_enum;

// Checks the remote control class on a scripted port, where a test queues the reply before the
// call that will read it. Buzzer and button commands are confirmed by this block of six zero bytes
// and log their outcome. The settings request is different: it gets a three-byte reply that is
// decoded into two out-parameters, and a bad reply is reported by the return value alone. Failed
// writes are logged in both cases and stop the call before it reads.
Bytes const kAck(6, 0x00);

class RemoteTest : public ::testing::Test {
protected:
    LogCapture log_;
    std::shared_ptr<FakeSerial> port_ = std::make_shared<FakeSerial>();
    // Must come after port_, which it is built from.
    TandryRemoteControl remote_{port_};
};

struct RemoteCommandCase {
    std::string name;
    // The reference is const, so the commands in the table have to stay const methods to compile
    // here.
    std::function<bool(TandryRemoteControl const&)> call;
    Bytes frame;
    std::string success;
};

void PrintTo(RemoteCommandCase const& c, std::ostream* os) {
    *os << c.name;
}

// The third byte depends on the two before it, so it changes with the value: 09 00 ends in BD, 09
// 01 in BA.
std::vector<RemoteCommandCase> const kCommands = {
    {"BuzzerOn", [](auto& r) { return r.setBuzzer(true); }, {0x09, 0x01, 0xBA}, "Buzzer activated"},
    {"BuzzerOff",
     [](auto& r) { return r.setBuzzer(false); },
     {0x09, 0x00, 0xBD},
     "Buzzer deactivated"},
    {"ButtonHold",
     [](auto& r) { return r.setButtonMode(TandryRemoteControl::HOLD); },
     {0x08, 0x00, 0xA8},
     "Button mode changed to hold"},
    {"ButtonToggle",
     [](auto& r) { return r.setButtonMode(TandryRemoteControl::TOGGLE); },
     {0x08, 0x01, 0xAF},
     "Button mode changed to toggle"},
};

class RemoteCommandTest : public RemoteTest,
                          public ::testing::WithParamInterface<RemoteCommandCase> {};

// The same acknowledgement serves all the rows, so it confirms a command without telling which
// one.
TEST_P(RemoteCommandTest, AcknowledgedBySixZeroBytes) {
    auto const& c = GetParam();
    port_->feed(kAck);
    EXPECT_TRUE(c.call(remote_));
    EXPECT_EQ(port_->written(), c.frame);
    EXPECT_EQ(log_.texts(Level::info), std::vector<std::string>{c.success});
    EXPECT_TRUE(log_.texts(Level::err).empty());
}

TEST_P(RemoteCommandTest, NonZeroByteIsANack) {
    // Only the last byte differs from a good answer, so a check that stopped early would miss it.
    port_->feed(Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x01});
    EXPECT_FALSE(GetParam().call(remote_));
    EXPECT_EQ(log_.texts(Level::err), std::vector<std::string>{"ACK Error: NACK!"});
    EXPECT_TRUE(log_.texts(Level::info).empty());
}

TEST_P(RemoteCommandTest, FiveBytesAreNotEnough) {
    // The bytes that did arrive are all zero, so only the count can fail this. A reader that
    // looked at a zeroed buffer alone would accept it.
    port_->feed(Bytes(5, 0x00));
    EXPECT_FALSE(GetParam().call(remote_));
    EXPECT_EQ(log_.texts(Level::err),
              std::vector<std::string>{"ACK Error: Not enough bytes read!"});
}

TEST_P(RemoteCommandTest, FailedWriteReadsNothing) {
    port_->limitWrites(0);
    EXPECT_FALSE(GetParam().call(remote_));
    EXPECT_EQ(port_->readCalls(), 0);
    EXPECT_EQ(log_.texts(Level::err),
              std::vector<std::string>{"Timeout or error while writing to serial!"});
}

INSTANTIATE_TEST_SUITE_P(Remote, RemoteCommandTest, ::testing::ValuesIn(kCommands),
                         [](auto const& info) { return info.param.name; });

// The value 2 is neither HOLD nor TOGGLE. It is refused before a frame is built, so the port stays
// untouched.
TEST_F(RemoteTest, UnsupportedButtonModeSendsNothing) {
    EXPECT_FALSE(remote_.setButtonMode(static_cast<TandryRemoteControl::button_mode>(2)));
    EXPECT_TRUE(port_->written().empty());
    EXPECT_EQ(log_.texts(Level::err),
              std::vector<std::string>{"Unsupported remote control button mode!"});
}

struct ReplyCase {
    std::string name;
    Bytes reply;
    bool result;
    // An int, so that a row can hold values the enumeration does not name, such as 2 and the
    // preset 7.
    int mode;  // expected out-parameters (the preset values when the call fails)
    bool buzzer;
};

void PrintTo(ReplyCase const& c, std::ostream* os) {
    *os << c.name;
}

// No reply in the table decodes to 7, so finding it afterwards shows that the mode was not
// written.
constexpr int kPresetMode = 7;
// The damaged replies carry 0x11, which would turn the buzzer on, so false shows that it was not
// written either.
constexpr bool kPresetBuzzer = false;

// The middle byte holds the mode in its high half and the buzzer in its low half: 0x21 gives mode
// 2 and buzzer on. The mode is handed on without a range check, so callers can receive a value
// outside the enumeration.
std::vector<ReplyCase> const kReplies = {
    {"ToggleBuzzerOn", {0x40, 0x11, 0x2C}, true, 1, true},
    {"HoldBuzzerOff", {0x40, 0x00, 0x5B}, true, 0, false},
    {"UnknownModePassesThrough", {0x40, 0x21, 0xBC}, true, 2, true},
    {"WrongCrc", {0x40, 0x11, 0x2D}, false, kPresetMode, kPresetBuzzer},
    {"WrongHeader", {0x41, 0x11, 0x2C}, false, kPresetMode, kPresetBuzzer},
    {"ShortReply", {0x40, 0x11}, false, kPresetMode, kPresetBuzzer},
    {"Silence", {}, false, kPresetMode, kPresetBuzzer},
};

class SettingsReplyTest : public RemoteTest, public ::testing::WithParamInterface<ReplyCase> {};

// The out-parameters change only when the reply is complete and its header and CRC match.
TEST_P(SettingsReplyTest, ReadsTheSettingsReply) {
    auto const& c = GetParam();
    port_->feed(c.reply);
    auto mode = static_cast<TandryRemoteControl::button_mode>(kPresetMode);
    bool buzzer = kPresetBuzzer;
    EXPECT_EQ(remote_.retrieveRemoteParameters(mode, buzzer), c.result);
    EXPECT_EQ(port_->written(), (Bytes{0x04, 0x00, 0x54}));
    EXPECT_EQ(static_cast<int>(mode), c.mode);
    EXPECT_EQ(buzzer, c.buzzer);
    // Holds for the failing rows too: callers learn of a bad reply from the result, not from the
    // log.
    EXPECT_TRUE(log_.records().empty());
}

INSTANTIATE_TEST_SUITE_P(Remote, SettingsReplyTest, ::testing::ValuesIn(kReplies),
                         [](auto const& info) { return info.param.name; });

// Unlike a bad reply, a failed request does leave an error in the log.
TEST_F(RemoteTest, SettingsRequestThatCannotBeWrittenReadsNothing) {
    port_->limitWrites(0);
    auto mode = TandryRemoteControl::HOLD;
    bool buzzer = false;
    EXPECT_FALSE(remote_.retrieveRemoteParameters(mode, buzzer));
    EXPECT_EQ(port_->readCalls(), 0);
    EXPECT_EQ(log_.texts(Level::err),
              std::vector<std::string>{"Timeout or error while writing to serial!"});
}

// Creating the object leaves the remote's settings as they are and does not ask for them.
TEST_F(RemoteTest, ConstructionSendsNothing) {
    EXPECT_TRUE(port_->written().empty());
    EXPECT_EQ(port_->readCalls(), 0);
}

}  // namespace
}  // namespace velmora
