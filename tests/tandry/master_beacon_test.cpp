// Command channel and settings of the master beacon, on a scripted port.

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tandry/TandryMasterBeacon.h>
#include <tests/support/FakeSerial.h>
#include <tests/support/LogCapture.h>

namespace velmora {
namespace {

using tests::Bytes;
using tests::FakeSerial;
using tests::LogCapture;
using Level = spdlog::level::level_enum;

// Checks the bytes the master beacon class writes for a command, what it accepts as an answer,
// what it logs and how its output mode follows. The port is scripted: a test queues the beacon's
// answer with feed before the call under test, then compares the written bytes, the return value,
// the log texts and the input left over. The table kSettings drives three parameterised tests, for
// success, a corrupted acknowledgement and a failed write. The single tests after them cover what
// differs between commands, such as mode tracking and the device data line.
class MasterBeaconTest : public ::testing::Test {
protected:
    LogCapture log_;  // before the beacon, whose logger copies the capturing sink
    // Shared with the beacon, so the test can feed and inspect the same port that the beacon reads
    // and writes.
    std::shared_ptr<FakeSerial> port_ = std::make_shared<FakeSerial>();
    // Declared last because members are built in order of declaration and this one needs port_
    // already made.
    TandryMasterBeacon beacon_{port_};
};

// One row serves three tests, so a new setting needs only a new row in kSettings to get all of
// them.
struct SettingCase {
    std::string name;
    // Takes the beacon as an argument because the table is built before any fixture exists; each
    // test passes in its own beacon_.
    std::function<bool(TandryMasterBeacon&)> call;
    Bytes frame;  // what goes on the wire
    // In each row the second byte is the high half of the command's second byte: 0x31 gives 0x03,
    // and both 0x52 and 0x55 give 0x05. Commands of one group therefore share an acknowledgement.
    Bytes ack;    // the beacon's acknowledgement of it
    std::string success;
    // Logged after the general error that names the cause, so the failure tests expect two texts.
    std::string failure;
};

// GoogleTest finds this by argument-dependent lookup and uses it when it prints a parameter.
// Without it the row would be shown as raw bytes.
void PrintTo(SettingCase const& c, std::ostream* os) {
    *os << c.name;
}

// Frames and acknowledgements worked out by hand from the byte tables.
std::vector<SettingCase> const kSettings = {
    {"PrintoutText",
     [](auto& b) { return b.printoutModeText(); },
     {0x00, 0x11, 0x01, 0x45},
     {0x00, 0x01, 0x00, 0x15},
     "Output mode: Text",
     "Failed to set output mode: Text!"},
    {"PrintoutBinary",
     [](auto& b) { return b.printoutModeBin(); },
     {0x00, 0x11, 0x02, 0x4C},
     {0x00, 0x01, 0x00, 0x15},
     "Output mode: Binary",
     "Failed to set output mode: Binary!"},
    {"SpanAutoCalibrate",
     [](auto& b) { return b.spanAutoCalibrate(); },
     {0x00, 0x22, 0x00, 0x00, 0x95},
     {0x00, 0x02, 0x00, 0x2A},
     "Span autocalibration executed",
     "Failed to initialize span autocalibration!"},
    {"Span1200",
     [](auto& b) { return b.setBeaconsSpan(1200); },
     {0x00, 0x22, 0x04, 0xB0, 0xD8},
     {0x00, 0x02, 0x00, 0x2A},
     "Beacons span: 1200",
     "Failed to set beacons span!"},
    // Span 0 is the auto-calibration frame, but logged as a span.
    {"Span0",
     [](auto& b) { return b.setBeaconsSpan(0); },
     {0x00, 0x22, 0x00, 0x00, 0x95},
     {0x00, 0x02, 0x00, 0x2A},
     "Beacons span: 0",
     "Failed to set beacons span!"},
    {"Rs485At115200None",
     [](auto& b) { return b.setRS485_Parameters(115200, TandryMasterBeacon::RS485_PARITY_NONE); },
     {0x00, 0x55, 0x02, 0x01, 0xC2, 0x00, 0x00, 0xEC},
     {0x00, 0x05, 0x00, 0x41},
     "RS485 parameters set",
     "Failed to set RS485 parameters!"},
    // Bits 31-24 of the baud rate are dropped: 9600 + 2^24 goes out as 9600.
    {"Rs485BaudAbove24BitsEven",
     [](auto& b) {
         // 9600 is 0x2580, so the sum is 0x01002580. Its low three bytes, 00 25 80, are in the
         // frame, and the 02 after them is the parity.
         return b.setRS485_Parameters(9600 + (1U << 24), TandryMasterBeacon::RS485_PARITY_EVEN);
     },
     {0x00, 0x55, 0x02, 0x00, 0x25, 0x80, 0x02, 0x9A},
     {0x00, 0x05, 0x00, 0x41},
     "RS485 parameters set",
     "Failed to set RS485 parameters!"},
    {"Rs485SlaveId7",
     [](auto& b) { return b.setRS485_SlaveId(7); },
     {0x00, 0x52, 0x03, 0x07, 0xD8},
     {0x00, 0x05, 0x00, 0x41},
     "RS485 slave id set",
     "Failed to set RS485 slave id!"},
    {"SwapOn",
     [](auto& b) { return b.swapBeacons(true); },
     {0x00, 0x31, 0x01, 0xEB},
     {0x00, 0x03, 0x00, 0x3F},
     "Beacons swapped: 1",
     "Failed to swap beacons!"},
    {"SwapOff",
     [](auto& b) { return b.swapBeacons(false); },
     {0x00, 0x31, 0x00, 0xEC},
     {0x00, 0x03, 0x00, 0x3F},
     "Beacons swapped: 0",
     "Failed to swap beacons!"},
    {"EmaWindow8",
     [](auto& b) { return b.setEMAWindow(8); },
     {0x00, 0x52, 0x01, 0x08, 0xDF},
     {0x00, 0x05, 0x00, 0x41},
     "EMA window: 8",
     "Failed to set EMA window!"},
};

class SettingTest : public MasterBeaconTest, public ::testing::WithParamInterface<SettingCase> {};

// The acknowledgement has to be queued first, since the call writes and reads before it returns
// and nothing else would answer.
TEST_P(SettingTest, SendsItsFrameAndAcceptsItsAcknowledgement) {
    auto const& c = GetParam();
    port_->feed(c.ack);
    EXPECT_TRUE(c.call(beacon_));
    EXPECT_EQ(port_->written(), c.frame);
    EXPECT_EQ(log_.texts(Level::info), std::vector<std::string>{c.success});
    EXPECT_TRUE(log_.texts(Level::err).empty());
}

TEST_P(SettingTest, CorruptedAcknowledgementFailsWithBothMessagesInOrder) {
    auto const& c = GetParam();
    Bytes ack = c.ack;
    // Flipping one bit is sure to give a wrong byte, whatever the row holds: 0x15 becomes 0x14.
    ack[3] ^= 0x01;
    port_->feed(ack);
    EXPECT_FALSE(c.call(beacon_));
    // The first and third bytes are written as plain 0x0 because they are zero in each row's
    // acknowledgement. For PrintoutText the text ends in 0x0, 0x1, 0x0, 0x14.
    std::vector<std::string> const expected = {
        fmt::format("ACK error. Received: 0x0, 0x{0:x}, 0x0, 0x{1:x}", ack[1], ack[3]), c.failure};
    EXPECT_EQ(log_.texts(Level::err), expected);
    EXPECT_TRUE(log_.texts(Level::info).empty());
}

TEST_P(SettingTest, FailedWriteReadsNothing) {
    auto const& c = GetParam();
    port_->limitWrites(0);
    // A good acknowledgement is waiting, so the call can fail only because of the write, and a
    // read count of 0 shows that it stopped there.
    port_->feed(c.ack);
    EXPECT_FALSE(c.call(beacon_));
    EXPECT_EQ(port_->readCalls(), 0);
    std::vector<std::string> const expected = {"Timeout or error while writing to serial!",
                                               c.failure};
    EXPECT_EQ(log_.texts(Level::err), expected);
}

// The row name becomes part of the test name, so it must be unique in the table and hold only
// characters GoogleTest allows there, such as letters and digits.
INSTANTIATE_TEST_SUITE_P(MasterBeacon, SettingTest, ::testing::ValuesIn(kSettings),
                         [](auto const& info) { return info.param.name; });

// Needs no beacon, hence no fixture. Comparing from std::begin to std::end checks the array's
// length as well as its bytes.
TEST(MasterBeaconFrames, FixedCommandArrays) {
    EXPECT_EQ(
        Bytes(std::begin(TandryMasterBeacon::CMD_TEST), std::end(TandryMasterBeacon::CMD_TEST)),
        (Bytes{0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(Bytes(std::begin(TandryMasterBeacon::CMD_SPAN_AUTOCALIBRATE),
                    std::end(TandryMasterBeacon::CMD_SPAN_AUTOCALIBRATE)),
              (Bytes{0x00, 0x22, 0x00, 0x00, 0x95}));
    EXPECT_EQ(Bytes(std::begin(TandryMasterBeacon::CMD_PRINTOUT_TEXT),
                    std::end(TandryMasterBeacon::CMD_PRINTOUT_TEXT)),
              (Bytes{0x00, 0x11, 0x01, 0x45}));
    EXPECT_EQ(Bytes(std::begin(TandryMasterBeacon::CMD_PRINTOUT_BINARY),
                    std::end(TandryMasterBeacon::CMD_PRINTOUT_BINARY)),
              (Bytes{0x00, 0x11, 0x02, 0x4C}));
}

// Binary is the mode assumed at the start, not one asked of the device. A caller whose beacon
// sends text must switch modes first.
TEST_F(MasterBeaconTest, ConstructionSendsNothingAndExpectsBinaryFrames) {
    EXPECT_TRUE(port_->written().empty());
    EXPECT_EQ(port_->readCalls(), 0);
    EXPECT_TRUE(beacon_.binaryMode());
}

TEST_F(MasterBeaconTest, AcknowledgementOfAnotherCommandIsRejected) {
    // These bytes are intact and would satisfy printoutModeText; they fail here because the check
    // compares with the answer for this command's group.
    port_->feed(Bytes{0x00, 0x01, 0x00, 0x15});  // the output-mode acknowledgement
    EXPECT_FALSE(beacon_.setEMAWindow(8));
    std::vector<std::string> const expected = {"ACK error. Received: 0x0, 0x1, 0x0, 0x15",
                                               "Failed to set EMA window!"};
    EXPECT_EQ(log_.texts(Level::err), expected);
}

// The message has four places whatever arrives, so its last 0x0 stands for a byte that was not
// received.
TEST_F(MasterBeaconTest, ShortAcknowledgementShowsMissingBytesAsZero) {
    port_->feed(Bytes{0x00, 0x01, 0x00});
    EXPECT_FALSE(beacon_.printoutModeText());
    std::vector<std::string> const expected = {"ACK error. Received: 0x0, 0x1, 0x0, 0x0",
                                               "Failed to set output mode: Text!"};
    EXPECT_EQ(log_.texts(Level::err), expected);
    EXPECT_TRUE(beacon_.binaryMode());
}

// The mode decides how later reports are parsed, so it has to keep its old value through silence,
// a wrong answer and a failed write. Each failure is tried from the mode opposite to the one
// requested, or a wrong change would not show.
TEST_F(MasterBeaconTest, OutputModeChangesOnlyAfterAnAcknowledgement) {
    Bytes const mode_ack = {0x00, 0x01, 0x00, 0x15};
    port_->feed(mode_ack);
    ASSERT_TRUE(beacon_.printoutModeText());
    EXPECT_FALSE(beacon_.binaryMode());

    EXPECT_FALSE(beacon_.printoutModeBin());  // silence: no acknowledgement
    EXPECT_FALSE(beacon_.binaryMode());

    port_->feed(Bytes{0x00, 0x02, 0x00, 0x2A});  // a wrong one
    EXPECT_FALSE(beacon_.printoutModeBin());
    EXPECT_FALSE(beacon_.binaryMode());

    // This succeeds only if the rejected bytes before it have been consumed; left in the port,
    // they would be read first.
    port_->feed(mode_ack);
    ASSERT_TRUE(beacon_.printoutModeBin());
    EXPECT_TRUE(beacon_.binaryMode());

    port_->limitWrites(0);
    EXPECT_FALSE(beacon_.printoutModeText());
    EXPECT_TRUE(beacon_.binaryMode());
}

TEST_F(MasterBeaconTest, PartialWriteFailsAndLeavesTheAcknowledgementUnread) {
    // Lets two bytes of the five-byte frame through. A partial write counts as a failure just like
    // one that sends nothing.
    port_->limitWrites(2);
    port_->feed(Bytes{0x00, 0x05, 0x00, 0x41});
    EXPECT_FALSE(beacon_.setEMAWindow(8));
    EXPECT_EQ(port_->written(), (Bytes{0x00, 0x52}));
    EXPECT_EQ(port_->pendingInput(), 4U);
    EXPECT_EQ(log_.texts(Level::err),
              (std::vector<std::string>{"Timeout or error while writing to serial!",
                                        "Failed to set EMA window!"}));
}

TEST_F(MasterBeaconTest, LateAcknowledgementStaysForTheNextRead) {
    // Fails because nothing has been fed yet; its answer arrives on the next line.
    EXPECT_FALSE(beacon_.swapBeacons(true));
    port_->feed(Bytes{0x00, 0x03, 0x00, 0x3F});
    EXPECT_EQ(port_->pendingInput(), 4U);
    // Both swap commands have the same acknowledgement, so the late one matches. A true result
    // means that a matching answer was read, not that it was sent for this very call.
    EXPECT_TRUE(beacon_.swapBeacons(false));  // takes the late acknowledgement
    EXPECT_EQ(port_->inputFlushes(), 0);
}

TEST_F(MasterBeaconTest, DeviceDataSkipsOneByteAndReturnsTheLine) {
    // The value of this lead byte plays no part in the result; 0x07 here and 0x00 in the next test
    // are both skipped.
    port_->feed(Bytes{0x07});
    port_->feed(std::string("MB fw 2.4 span 1200\nFM\t1\t2\n"));
    EXPECT_EQ(beacon_.retrieveDeviceData(), "MB fw 2.4 span 1200");
    EXPECT_EQ(port_->written(), (Bytes{0x00, 0x00, 0x00, 0x00}));
    // The seven bytes are F, M, tab, 1, tab, 2 and the newline, so reading stopped right after the
    // first newline.
    EXPECT_EQ(port_->pendingInput(), 7U);  // the next line is left alone
    EXPECT_TRUE(log_.texts(Level::err).empty());
}

TEST_F(MasterBeaconTest, DeviceDataLineIsCutAt120Characters) {
    port_->feed(Bytes{0x00});
    // The newline is the 131st character, so here the length limit ends the line.
    port_->feed(std::string(130, 'x') + "\n");
    EXPECT_EQ(beacon_.retrieveDeviceData(), std::string(120, 'x'));
}

// A missing lead byte does not end the call; the line is still tried.
TEST_F(MasterBeaconTest, DeviceDataFromASilentBeaconIsEmpty) {
    EXPECT_EQ(beacon_.retrieveDeviceData(), "");
    EXPECT_EQ(port_->readCalls(), 2);  // the lead byte, then the first byte of the line
}

// The result is the same empty string as for a silent beacon; the logged errors and the absence of
// reads mark the failed write.
TEST_F(MasterBeaconTest, DeviceDataAfterAFailedWriteIsEmpty) {
    port_->limitWrites(0);
    EXPECT_EQ(beacon_.retrieveDeviceData(), "");
    std::vector<std::string> const expected = {"Timeout or error while writing to serial!",
                                               "Failed to retrieve device information!"};
    EXPECT_EQ(log_.texts(Level::err), expected);
    EXPECT_EQ(port_->readCalls(), 0);
}

}  // namespace
}  // namespace velmora
