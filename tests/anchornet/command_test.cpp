// Commands: byte-exact frames, acknowledgements and the pause, preconditions, cache updates.

#include <chrono>
#include <cstdio>
#include <functional>

#include <ostream>

#include <gtest/gtest.h>

#include <anchornet/detail/RtlsFrames.h>

#include <tests/anchornet/RtlsDeviceFixture.h>

namespace velmora::tests {
namespace {

using namespace std::chrono_literals;
using spdlog::level::debug;
using spdlog::level::err;
using spdlog::level::info;

// One acknowledged command: how to call it, the exact bytes it must send, and what it must log and
// cache. Every CommandTest body runs over each entry, so a command added to the table gets the
// success, missing-answer and failed-write checks at once. Entries are filled by position, so the
// order of the fields matters.
struct CommandCase {
    char const* name;
    // Makes the test run makeTracker first, for operations that an anchor refuses and for cases
    // that must start from a tracker. That costs one write and one read, so the tests take their
    // counts and cache snapshots after it.
    bool needs_tracker;
    std::function<bool(RtlsDevice&)> call;
    // The whole frame as written to the port, with the CRC-8 as its last byte.
    Bytes frame;
    char const* success;
    // Expected as the second error, after the one that names the cause (a bad acknowledgement or a
    // failed write).
    char const* failure;
    std::function<bool(RtlsDevice const&)> cached;  // true once the new value is in the cache
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(CommandCase const& c, std::ostream* os) {
    *os << c.name;
}

// Numbers go out high byte first: update time 600 is 02 58, and as one unit is 100 ms the cache
// then holds 60000. The CRC bytes are literals, so a changed CRC routine shows up here; the
// exception is SetLabelLowerCaseHex, which computes its CRC and checks that the log prints a2b in
// lower case without padding.
std::vector<CommandCase> const kCommands = {
    {"SetDeviceTracker",
     false,
     [](RtlsDevice& d) { return d.setDevice(RtlsDevice::TRACKER, 5); },
     {0x01, 0x00, 0x05, 0x70},
     "Device type set to: 1, priority: 5",
     "Failed to set device type and priority!",
     [](RtlsDevice const& d) {
         // The type is the first byte of the frame (01) and the priority the 16-bit value after it
         // (00 05); both must reach the cache.
         return d.deviceType() == RtlsDevice::TRACKER && d.devicePriority() == 5;
     }},
    {"SetDeviceAnchor",
     true,  // from a tracker, so that the type must change
     [](RtlsDevice& d) { return d.setDevice(RtlsDevice::ANCHOR, 5); },
     {0x00, 0x00, 0x05, 0x1B},
     "Device type set to: 0, priority: 5",
     "Failed to set device type and priority!",
     [](RtlsDevice const& d) {
         // makeTracker left the type at TRACKER and the priority at 1, so both values have to move
         // for this to hold.
         return d.deviceType() == RtlsDevice::ANCHOR && d.devicePriority() == 5;
     }},
    {"SetLabel",
     false,
     [](RtlsDevice& d) { return d.setLabel(0x1234); },
     {0x02, 0x12, 0x34, 0x27},
     "Device label set to: 0x1234",
     "Failed to set device label!",
     [](RtlsDevice const& d) { return d.deviceLabel() == 0x1234; }},
    {"SetLabelLowerCaseHex",
     false,
     [](RtlsDevice& d) { return d.setLabel(0xA2B); },
     {0x02, 0x0A, 0x2B, crc::crc8(Bytes{0x02, 0x0A, 0x2B}.data(), 3)},
     "Device label set to: 0xa2b",
     "Failed to set device label!",
     [](RtlsDevice const& d) { return d.deviceLabel() == 0xA2B; }},
    {"SetNetworkId",
     false,
     [](RtlsDevice& d) { return d.setNetworkId(0xABC); },
     {0x03, 0x0A, 0xBC, 0x02},
     "Network ID set to: 0xabc",
     "Failed to set network ID!",
     [](RtlsDevice const& d) { return d.networkId() == 0xABC; }},
    {"SetUpdateTime10",
     false,
     [](RtlsDevice& d) { return d.setUpdateTime(10); },
     {0x04, 0x00, 0x0A, 0x9D},
     "Update time set to: 1000",
     "Failed to set update time!",
     [](RtlsDevice const& d) { return d.updateTimeMs() == 1000; }},
    {"SetUpdateTimeLowest",
     false,
     [](RtlsDevice& d) { return d.setUpdateTime(1); },
     {0x04, 0x00, 0x01, 0xAC},
     "Update time set to: 100",
     "Failed to set update time!",
     [](RtlsDevice const& d) { return d.updateTimeMs() == 100; }},
    {"SetUpdateTimeHighest",
     false,
     [](RtlsDevice& d) { return d.setUpdateTime(600); },
     {0x04, 0x02, 0x58, 0x0E},
     "Update time set to: 60000",
     "Failed to set update time!",
     [](RtlsDevice const& d) { return d.updateTimeMs() == 60000; }},
    {"SetAnchorPosition",
     false,
     [](RtlsDevice& d) { return d.setAnchorPosition(1000, -2000, 1500); },
     {0x06, 0x00, 0x00, 0x03, 0xE8, 0xFF, 0xFF, 0xF8, 0x30, 0x00, 0x00, 0x05, 0xDC, 0xC9},
     "Anchor position set to: (1000, -2000, 1500) mm",
     "Failed to set anchor position!",
     [](RtlsDevice const& d) {
         // Each coordinate is sent as 32 bits in two's complement, high byte first: 1000 is 00 00
         // 03 E8 and -2000 is FF FF F8 30. Three different values also show up a swapped axis.
         return d.positionXMm() == 1000 && d.positionYMm() == -2000 && d.positionZMm() == 1500;
     }},
    {"SetAnchorHeight",
     false,
     [](RtlsDevice& d) { return d.setAnchorHeightForAutoPositioning(900); },
     {0x08, 0x00, 0x00, 0x03, 0x84, 0xB3},
     "Anchor height set to: 900 mm",
     "Failed to set anchor height!",
     [](RtlsDevice const& d) { return d.anchorHeightMm() == 900; }},
    {"SetAnchorHeightNegative",
     false,
     [](RtlsDevice& d) { return d.setAnchorHeightForAutoPositioning(-1); },
     {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xC7},
     "Anchor height set to: -1 mm",
     "Failed to set anchor height!",
     [](RtlsDevice const& d) { return d.anchorHeightMm() == -1; }},
    {"EnableAnchorInitiator",
     false,
     [](RtlsDevice& d) { return d.enableAnchorInitiator(); },
     {0x07, 0x01, 0x6C},
     "Anchor initiator enabled",
     "Failed to enable anchor initiator!",
     [](RtlsDevice const& d) { return d.initiatorMode(); }},
    {"EnableAutoAnchorPositioning",
     false,
     [](RtlsDevice& d) { return d.enableAutoAnchorPositioning(); },
     {0x05, 0x01, 0x46},
     "Auto Anchor Positioning enabled",
     "Failed to enable Auto Anchor Positioning!",
     [](RtlsDevice const& d) { return d.aapEnabled(); }},
    {"EnableLed",
     false,
     [](RtlsDevice& d) { return d.enableLED(); },
     {0x10, 0x01, 0x50},
     "LED enabled",
     "Failed to enable LED!",
     [](RtlsDevice const& d) { return d.ledEnabled(); }},
    {"EnableLedOnTracker",
     true,
     [](RtlsDevice& d) { return d.enableLED(); },
     {0x10, 0x01, 0x50},
     "LED enabled",
     "Failed to enable LED!",
     [](RtlsDevice const& d) { return d.ledEnabled(); }},
    {"SetTrackerMessageLong",
     true,
     [](RtlsDevice& d) { return d.setTrackerMessageLong(); },
     {0x09, 0x01, 0xBA},
     "Tracker message type set to Long",
     "Failed to set tracker message type Long!",
     [](RtlsDevice const& d) { return d.trackerMsgMode() == RtlsDevice::TRACKER_MSG_LONG; }},
    {"EnableTrackerStream",
     false,
     [](RtlsDevice& d) { return d.enableTrackerStream(); },
     {0x11, 0x01, 0x45},
     "Tracker stream enabled",
     "Failed to enable tracker stream!",
     [](RtlsDevice const& d) { return d.trackerStreamEnabled(); }},
    {"RestartDevice",
     true,
     [](RtlsDevice& d) { return d.restartDevice(); },
     {0x99, 0x99, 0x9A},
     "Device restart triggered",
     "Failed to restart device!",
     [](RtlsDevice const&) { return true; }},
};

// Switch-offs: the cache must move from on to off, so each case first switches on.
struct SwitchOffCase {
    char const* name;
    bool needs_tracker;
    std::function<bool(RtlsDevice&)> on;
    // Runs after `on` has succeeded on the same device; its frame, log lines and effect on the
    // cache are what the tests compare.
    std::function<bool(RtlsDevice&)> off;
    // The bytes sent by `off`. The frame of `on` is compared in kCommands instead.
    Bytes frame;
    char const* success;
    char const* failure;
    // Must be true after `on`, and false only once `off` has been acknowledged. For the tracker
    // message format, "on" stands for the long one.
    std::function<bool(RtlsDevice const&)> is_on;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(SwitchOffCase const& c, std::ostream* os) {
    *os << c.name;
}

// Each frame has 00 where its switch-on form in kCommands has 01, and therefore another CRC: LED
// on is 10 01 50, LED off is 10 00 57.
std::vector<SwitchOffCase> const kSwitchOffs = {
    {"AnchorInitiator",
     false,
     [](RtlsDevice& d) { return d.enableAnchorInitiator(); },
     [](RtlsDevice& d) { return d.disableAnchorInitiator(); },
     {0x07, 0x00, 0x6B},
     "Anchor initiator disabled",
     "Failed to disable anchor initiator!",
     [](RtlsDevice const& d) { return d.initiatorMode(); }},
    {"AutoAnchorPositioning",
     false,
     [](RtlsDevice& d) { return d.enableAutoAnchorPositioning(); },
     [](RtlsDevice& d) { return d.disableAutoAnchorPositioning(); },
     {0x05, 0x00, 0x41},
     "Auto Anchor Positioning disabled",
     "Failed to disable Auto Anchor Positioning!",
     [](RtlsDevice const& d) { return d.aapEnabled(); }},
    {"Led",
     false,
     [](RtlsDevice& d) { return d.enableLED(); },
     [](RtlsDevice& d) { return d.disableLED(); },
     {0x10, 0x00, 0x57},
     "LED disabled",
     "Failed to disable LED!",
     [](RtlsDevice const& d) { return d.ledEnabled(); }},
    {"TrackerMessageShort",
     true,
     [](RtlsDevice& d) { return d.setTrackerMessageLong(); },
     [](RtlsDevice& d) { return d.setTrackerMessageShort(); },
     {0x09, 0x00, 0xBD},
     "Tracker message type set to Short",
     "Failed to set tracker message type Short!",
     [](RtlsDevice const& d) { return d.trackerMsgMode() == RtlsDevice::TRACKER_MSG_LONG; }},
};

// Joins the device on its scripted port with one table entry as the parameter. A new fixture is
// built for each test and entry, so no cache value or log line carries over from one to the next.
class CommandTest : public RtlsDeviceTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTest, AcknowledgedSendsTheFrameAndUpdatesTheCache) {
    auto const& c = GetParam();
    if (c.needs_tracker) {
        makeTracker();
    }
    // makeTracker may already have written a frame, so the test compares the growth in writes and
    // not the total.
    std::size_t const writes_before = port->writes().size();
    answerWithAck();
    EXPECT_TRUE(c.call(*device));
    // Exactly one more write: the frame goes out in one piece and is not repeated. As an ASSERT it
    // also ends the test before back() could be called on an empty list.
    ASSERT_EQ(port->writes().size(), writes_before + 1);
    EXPECT_EQ(port->writes().back(), c.frame);
    EXPECT_TRUE(c.cached(*device));
    EXPECT_EQ(log.texts(info).back(), c.success);
    EXPECT_TRUE(log.texts(err).empty());
}

TEST_P(CommandTest, MissingAcknowledgementLeavesTheCache) {
    auto const& c = GetParam();
    if (c.needs_tracker) {
        makeTracker();
    }
    // Taken after makeTracker, whose own change of type and priority would otherwise count as a
    // difference.
    auto const before = cacheOf(*device);
    // The port is silent here: the fixture starts it that way, and makeTracker puts it back with
    // answerNothing after its own exchange.
    EXPECT_FALSE(c.call(*device));
    EXPECT_EQ(port->writes().back(), c.frame);  // sent all the same
    EXPECT_EQ(cacheOf(*device), before);
    // No byte arrived, yet five are logged: the message shows the whole acknowledgement buffer,
    // with zeros where nothing was received.
    EXPECT_EQ(log.texts(err), (std::vector<std::string>{
                                  "ACK Error. Received: 0x0, 0x0, 0x0, 0x0, 0x0", c.failure}));
}

TEST_P(CommandTest, FailedWriteReadsNoAcknowledgement) {
    auto const& c = GetParam();
    if (c.needs_tracker) {
        makeTracker();
    }
    auto const before = cacheOf(*device);
    // The limit must come after makeTracker, which needs a working write to turn the device into a
    // tracker.
    port->limitWrites(0);
    int const reads_before = port->readCalls();
    EXPECT_FALSE(c.call(*device));
    // Waiting for an answer to a command that never left would only cost a read timeout, so the
    // read count must stay where it was.
    EXPECT_EQ(port->readCalls(), reads_before);
    EXPECT_EQ(cacheOf(*device), before);
    EXPECT_EQ(log.texts(err),
              (std::vector<std::string>{"Timeout or error while writing to serial!", c.failure}));
}

// The generator turns each entry's name into the last part of the test name, as in
// Frames/CommandTest.MissingAcknowledgementLeavesTheCache/SetLabel. GoogleTest wants these names
// unique within the suite and made of letters and digits, so a new entry needs a name of that
// kind.
INSTANTIATE_TEST_SUITE_P(Frames, CommandTest, ::testing::ValuesIn(kCommands),
                         [](auto const& info) { return std::string(info.param.name); });

// Like CommandTest, but each test first switches the feature on, because a cache that was off from
// the start could not show that the switch-off did anything.
class SwitchOffTest : public RtlsDeviceTest, public ::testing::WithParamInterface<SwitchOffCase> {};

TEST_P(SwitchOffTest, AcknowledgedSwitchesTheCacheOff) {
    auto const& c = GetParam();
    if (c.needs_tracker) {
        makeTracker();
    }
    answerWithAck();
    ASSERT_TRUE(c.on(*device));
    // Without this check an `on` that left the cache alone would let the final EXPECT_FALSE pass
    // for the wrong reason.
    ASSERT_TRUE(c.is_on(*device));
    EXPECT_TRUE(c.off(*device));
    EXPECT_EQ(port->writes().back(), c.frame);
    EXPECT_FALSE(c.is_on(*device));
    EXPECT_EQ(log.texts(info).back(), c.success);
}

TEST_P(SwitchOffTest, WrongAcknowledgementKeepsItOn) {
    auto const& c = GetParam();
    if (c.needs_tracker) {
        makeTracker();
    }
    answerWithAck();
    ASSERT_TRUE(c.on(*device));
    // Set only after `on` has got its good answer. The reply has the right length and differs from
    // kAck in the last byte alone, 0D for 0A.
    port->replyTo([](Bytes const&) { return Bytes{0x99, 0x00, 0x5C, 0x0D, 0x0D}; });
    EXPECT_FALSE(c.off(*device));
    EXPECT_TRUE(c.is_on(*device));
    // The list holds the errors of `off` alone, since a successful `on` logs none.
    EXPECT_EQ(log.texts(err), (std::vector<std::string>{
                                  "ACK Error. Received: 0x99, 0x0, 0x5c, 0xd, 0xd", c.failure}));
}

INSTANTIATE_TEST_SUITE_P(Frames, SwitchOffTest, ::testing::ValuesIn(kSwitchOffs),
                         [](auto const& info) { return std::string(info.param.name); });

// Every byte of the acknowledgement counts: one changed byte, wherever it is, fails the command.
class AcknowledgementByteTest : public RtlsDeviceTest,
                                public ::testing::WithParamInterface<std::size_t> {};

TEST_P(AcknowledgementByteTest, OneChangedByteFailsTheCommand) {
    // One flip changes the lowest bit and the other the highest: for byte 0 the answers start with
    // 98 and 19 in place of 99.
    for (uint8_t const flip : {0x01, 0x80}) {
        Bytes answer = kAck;
        answer[GetParam()] = static_cast<uint8_t>(answer[GetParam()] ^ flip);
        // The lambda holds its own copy of the answer, because the port calls it later, during the
        // write inside enableLED.
        port->replyTo([answer](Bytes const&) { return answer; });
        // Clears the errors of the previous flip, so that the comparison below sees exactly two
        // messages.
        log.reset();
        EXPECT_FALSE(device->enableLED()) << "flip " << int{flip};
        EXPECT_FALSE(device->ledEnabled());
        std::string received = "ACK Error. Received: ";
        for (std::size_t i = 0; i < answer.size(); ++i) {
            // The longest piece is a comma, a space and 0x with two digits, such as ", 0x5c": six
            // characters and the terminator, which fit in eight. Bytes below 0x10 print as one
            // digit, so byte 0 with flip 0x80 gives "0x19, 0x0, 0x5c, 0xd, 0xa".
            char hex[8];
            std::snprintf(hex, sizeof hex, "%s0x%x", i == 0 ? "" : ", ", unsigned{answer[i]});
            received += hex;
        }
        EXPECT_EQ(log.texts(err), (std::vector<std::string>{received, "Failed to enable LED!"}));
    }
    answerWithAck();
    EXPECT_TRUE(device->enableLED());  // the unchanged acknowledgement still passes
}

// The end of Range is exclusive, so this gives the indexes 0 to 4, one for each byte of kAck. A
// longer acknowledgement would need a larger end.
INSTANTIATE_TEST_SUITE_P(Acknowledgement, AcknowledgementByteTest,
                         ::testing::Range<std::size_t>(0, 5),
                         [](auto const& info) { return "Byte" + std::to_string(info.param); });

// --- preconditions ------------------------------------------------------------------------------

struct PreconditionCase {
    char const* name;
    // True for anchor operations, which are tried on a tracker; false for tracker operations,
    // which are tried on the device as constructed.
    bool on_tracker;  // the device type under which the operation is refused
    std::function<bool(RtlsDevice&)> call;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(PreconditionCase const& c, std::ostream* os) {
    *os << c.name;
}

class PreconditionTest : public RtlsDeviceTest,
                         public ::testing::WithParamInterface<PreconditionCase> {};

TEST_P(PreconditionTest, RefusedWithoutSendingAByte) {
    auto const& c = GetParam();
    if (c.on_tracker) {
        makeTracker();
    }
    // Counts bytes and not writes, so that even a partly sent frame would be noticed.
    std::size_t const written_before = port->written().size();
    // With a good answer ready, a command that did go out would return true. The false below can
    // then only come from the refusal, not from a missing acknowledgement.
    answerWithAck();
    EXPECT_FALSE(c.call(*device));
    EXPECT_EQ(port->written().size(), written_before);
    EXPECT_EQ(port->readCalls(), c.on_tracker ? 1 : 0);  // only makeTracker's acknowledgement
    // A refusal logs this one message and no "Failed to ..." line after it, unlike a command that
    // was sent and failed.
    EXPECT_EQ(log.texts(err),
              std::vector<std::string>{c.on_tracker ? "Device is not configured as anchor!"
                                                    : "Device is not configured as tracker!"});
}

// The tracker cases run without any setup, which relies on a newly built device not counting as a
// tracker. Both directions of each switch are listed, because enabling and disabling are separate
// methods with a check each.
INSTANTIATE_TEST_SUITE_P(
    DeviceType, PreconditionTest,
    ::testing::Values(
        PreconditionCase{"Position", true,
                         [](RtlsDevice& d) { return d.setAnchorPosition(1, 2, 3); }},
        PreconditionCase{"Height", true,
                         [](RtlsDevice& d) { return d.setAnchorHeightForAutoPositioning(1); }},
        PreconditionCase{"InitiatorOn", true,
                         [](RtlsDevice& d) { return d.enableAnchorInitiator(); }},
        PreconditionCase{"InitiatorOff", true,
                         [](RtlsDevice& d) { return d.disableAnchorInitiator(); }},
        PreconditionCase{"AapOn", true,
                         [](RtlsDevice& d) { return d.enableAutoAnchorPositioning(); }},
        PreconditionCase{"AapOff", true,
                         [](RtlsDevice& d) { return d.disableAutoAnchorPositioning(); }},
        PreconditionCase{"MessageShort", false,
                         [](RtlsDevice& d) { return d.setTrackerMessageShort(); }},
        PreconditionCase{"MessageLong", false,
                         [](RtlsDevice& d) { return d.setTrackerMessageLong(); }}),
    [](auto const& info) { return std::string(info.param.name); });

// Tries values outside 1 to 600; the accepted ends of the range are the SetUpdateTimeLowest and
// SetUpdateTimeHighest entries in kCommands.
class UpdateTimeRangeTest : public RtlsDeviceTest,
                            public ::testing::WithParamInterface<uint16_t> {};

TEST_P(UpdateTimeRangeTest, OutOfRangeSendsNothing) {
    answerWithAck();
    EXPECT_FALSE(device->setUpdateTime(GetParam()));
    EXPECT_TRUE(port->written().empty());
    // 0 is the value of a newly built device, so the refused number was not stored, neither as
    // given nor multiplied by 100.
    EXPECT_EQ(device->updateTimeMs(), 0);
    EXPECT_EQ(log.texts(err),
              std::vector<std::string>{"Update time parameter must fit in range <1;600>!"});
}

// 0 and 601 lie directly outside the range, and 65535 is the largest value the 16-bit parameter
// can hold.
INSTANTIATE_TEST_SUITE_P(Limits, UpdateTimeRangeTest, ::testing::Values(0, 601, 65535));

// --- command channel ----------------------------------------------------------------------------

TEST_F(RtlsDeviceTest, SixteenBitCommandLogsItsFrame) {
    answerWithAck();
    // Calls the shared sender directly, below setLabel. The value is split high byte first, 12
    // then 34, and the frame equals the one in the SetLabel entry.
    EXPECT_TRUE(device->send16bDataCommand(RtlsDevice::CMD_SET_LABEL, 0x1234));
    EXPECT_EQ(log.texts(debug).back(), "Sending 0x2, 0x12, 0x34, 0x27");
}

TEST_F(RtlsDeviceTest, ShortAcknowledgementShowsTheBytesThatCame) {
    port->replyTo([](Bytes const&) { return Bytes{0x99, 0x00}; });
    EXPECT_FALSE(device->enableLED());
    // Only the first two bytes arrived; the other three are the buffer's zeros. front() picks this
    // message because "Failed to enable LED!" follows it.
    EXPECT_EQ(log.texts(err).front(), "ACK Error. Received: 0x99, 0x0, 0x0, 0x0, 0x0");
}

TEST_F(RtlsDeviceTest, PartialWriteFailsWithoutWaitingForAnAcknowledgement) {
    answerWithAck();
    // The port takes two of the three bytes, so the frame stays without its CRC. The answer is
    // ready all the same, which makes the zero read count below mean that the driver did not ask
    // for it.
    port->limitWrites(2);
    EXPECT_FALSE(device->enableLED());
    EXPECT_EQ(port->written(), (Bytes{0x10, 0x01}));
    EXPECT_EQ(port->readCalls(), 0);
    EXPECT_FALSE(device->ledEnabled());
    EXPECT_EQ(log.texts(err), (std::vector<std::string>{"Timeout or error while writing to serial!",
                                                        "Failed to enable LED!"}));
}

TEST_F(RtlsDeviceTest, AcknowledgementTakesTheNextFiveBytesWithoutFlushing) {
    // The port now holds seven bytes once the answer arrives: 01 02 99 00 5C 0D 0A. The read takes
    // the first five, so a correct answer is judged wrong and 0D 0A stay behind for the next read.
    port->feed(Bytes{0x01, 0x02});  // stale bytes in front of the answer
    answerWithAck();
    EXPECT_FALSE(device->enableLED());
    EXPECT_EQ(port->inputFlushes(), 0);
    EXPECT_EQ(log.texts(err).front(), "ACK Error. Received: 0x1, 0x2, 0x99, 0x0, 0x5c");
}

TEST_F(RtlsDeviceTest, EnableTrackerStreamFlushesStaleInputFirst) {
    port->feed(Bytes{0x01, 0x02});
    answerWithAck();
    // With the same stale bytes enableLED fails in the test above; this call succeeds because it
    // empties the input before it writes. Flushing after the write would throw the acknowledgement
    // away too.
    EXPECT_TRUE(device->enableTrackerStream());
    EXPECT_EQ(port->inputFlushes(), 1);
}

// These frames are stored ready-made with their CRC, so their bytes are pinned here directly. The
// restart frame is the same 99 99 9A that the RestartDevice entry expects on the port.
TEST_F(RtlsDeviceTest, StaticFramesHoldTheirBytes) {
    EXPECT_EQ(RtlsDevice::request_config_, (std::array<unsigned char, 3>{0x91, 0xDF, 0xE7}));
    EXPECT_EQ(RtlsDevice::tracker_stream_disable_,
              (std::array<unsigned char, 3>{0x11, 0x00, 0x42}));
    EXPECT_EQ(RtlsDevice::restart_device_, (std::array<unsigned char, 3>{0x99, 0x99, 0x9A}));
}

class PauseTest : public RtlsDeviceTest {
protected:
    // The 80 ms become the driver's pause after reading an acknowledgement; the other fixtures
    // keep the default of 0 so that they run without waiting.
    PauseTest() : RtlsDeviceTest(80) {}

    template <typename Call>
    std::chrono::steady_clock::duration timed(Call call) {
        // The steady clock never goes back, so a change of the system time during the call cannot
        // falsify the result.
        auto const start = std::chrono::steady_clock::now();
        call();
        return std::chrono::steady_clock::now() - start;
    }
};

TEST_F(PauseTest, FollowsCorrectAndWrongAcknowledgements) {
    answerWithAck();
    // Only a lower bound is checked: a busy machine can make the call longer but never shorter
    // than the pause.
    EXPECT_GE(timed([&] { EXPECT_TRUE(device->enableLED()); }), 80ms);
    answerNothing();
    // Nothing arrives this time, and the pause must still follow, so it depends on the read having
    // been tried and not on its result.
    EXPECT_GE(timed([&] { EXPECT_FALSE(device->enableLED()); }), 80ms);
}

TEST_F(PauseTest, NoPauseAfterAFailedWrite) {
    // A long pause, so that "none" stays far from it on a busy machine.
    auto const slow_port = std::make_shared<FakeSerial>();
    slow_port->limitWrites(0);
    RtlsDevice slow(slow_port, 5000);
    // Half of the 5000 ms pause: a driver that paused after the failed write would go well over
    // this bound.
    EXPECT_LT(timed([&] { EXPECT_FALSE(slow.enableLED()); }), 2500ms);
}

TEST_F(RtlsDeviceTest, NegativeDelayMeansNoPause) {
    auto const port2 = std::make_shared<FakeSerial>();
    // The acknowledgement must be good, so that the command gets as far as the point where the
    // pause would come.
    port2->replyTo([](Bytes const&) { return kAck; });
    RtlsDevice negative(port2, -5);
    auto const start = std::chrono::steady_clock::now();
    EXPECT_TRUE(negative.enableLED());
    // A -5 taken as an unsigned number of milliseconds would wait for weeks, so a generous bound
    // is enough to show that no pause took place.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
}

}  // namespace
}  // namespace velmora::tests
