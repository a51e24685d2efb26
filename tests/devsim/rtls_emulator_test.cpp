// The RTLS emulator seen from the port: commands, report, stream, misbehaviour.

#include <devsim/RtlsEmulator.h>

#include <termios.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <thread>

#include <ostream>

#include <gtest/gtest.h>

#include <crc/crc8.h>

#include <tests/devsim/SlaveEnd.h>

namespace velmora::devsim {
namespace {

using Role = RtlsEmulator::Role;
using Settings = RtlsEmulator::Settings;

// The length is given because the second byte is NUL; without it the string would end after 0x99.
std::string const kAck("\x99\x00\x5C\x0D\x0A", 5);

// Works on its own copy and computes the CRC over the whole frame before appending it, so {0x10,
// 0x01} becomes 10 01 50, the bytes some tests below spell out.
Bytes sealed(Bytes frame) {
    frame.push_back(crc::crc8(frame.data(), frame.size()));
    return frame;
}

// The fields of a line read with its line feed.
std::vector<std::string> fieldsOf(std::string line) {
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
    }
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    // Empty fields between commas are kept, but one after a final comma is not, and an empty line
    // gives no fields. Tests therefore check the field count before indexing.
    while (std::getline(stream, field, ',')) {
        fields.push_back(field);
    }
    return fields;
}

// The declaration order matters: the emulator must exist before its path is copied, and the path
// before the port opens it. The port is thus open before the constructor body starts the emulator,
// so a test sees output from the first byte, and it is closed before the emulator is destroyed.
class RtlsEmulatorTest : public ::testing::Test {
protected:
    explicit RtlsEmulatorTest(Role role = Role::Anchor)
        : emulator(role), port_path(emulator.devicePath()) {
        emulator.start();
    }
    RtlsEmulator emulator;
    std::string port_path;
    SlaveEnd port{port_path};
};

struct CommandCase {
    char const* name;
    Bytes frame;  // without its CRC
    // Judges the settings after the acknowledgement; it should be false for the starting settings,
    // or the case would pass without the command having any effect.
    std::function<bool(Settings const&)> applied;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(CommandCase const& c, std::ostream* os) {
    *os << c.name;
}

// The fixture already derives from testing::Test, so only the parameter interface is mixed in;
// TestWithParam would bring in a second Test base.
class EmulatorCommandTest : public RtlsEmulatorTest,
                            public ::testing::WithParamInterface<CommandCase> {};

// The settings are read as soon as the acknowledgement arrives, so the emulator has to apply a
// command before it answers.
TEST_P(EmulatorCommandTest, AppliesAndAcknowledges) {
    auto const& c = GetParam();
    port.write(sealed(c.frame));
    EXPECT_EQ(port.read(5), kAck);
    EXPECT_TRUE(c.applied(emulator.settings()));
}

// Multi-byte values go high byte first: 0x01 0x02 is priority 258, and FF FF F8 30 is -2000 in
// two's complement. The update time counts in steps of 100 ms, so 0x0258 = 600 means 60000 ms. The
// emulator starts as an anchor, so in the Anchor case it is the priority, 1 at the start, that
// shows the change.
INSTANTIATE_TEST_SUITE_P(
    Frames, EmulatorCommandTest,
    ::testing::Values(
        CommandCase{"Tracker",
                    {0x01, 0x00, 0x05},
                    [](Settings const& s) { return s.role == Role::Tracker && s.priority == 5; }},
        CommandCase{"Anchor",
                    {0x00, 0x01, 0x02},
                    [](Settings const& s) { return s.role == Role::Anchor && s.priority == 258; }},
        CommandCase{
            "Label", {0x02, 0x12, 0x34}, [](Settings const& s) { return s.label == 0x1234; }},
        CommandCase{"NetworkId",
                    {0x03, 0x0A, 0xBC},
                    [](Settings const& s) { return s.network_id == 0xABC; }},
        CommandCase{"UpdateTime",
                    {0x04, 0x02, 0x58},
                    [](Settings const& s) { return s.update_time_ms == 60000; }},
        CommandCase{
            "AutoPositioning", {0x05, 0x01}, [](Settings const& s) { return s.auto_positioning; }},
        CommandCase{
            "Position",
            {0x06, 0x00, 0x00, 0x03, 0xE8, 0xFF, 0xFF, 0xF8, 0x30, 0x00, 0x00, 0x05, 0xDC},
            [](Settings const& s) { return s.x_mm == 1000 && s.y_mm == -2000 && s.z_mm == 1500; }},
        CommandCase{"InitiatorOff", {0x07, 0x00}, [](Settings const& s) { return !s.initiator; }},
        CommandCase{"Height",
                    {0x08, 0xFF, 0xFF, 0xFF, 0xFF},
                    [](Settings const& s) { return s.anchor_height_mm == -1; }},
        CommandCase{
            "LongMessages", {0x09, 0x01}, [](Settings const& s) { return s.long_messages; }},
        CommandCase{"LedOff", {0x10, 0x00}, [](Settings const& s) { return !s.led; }},
        CommandCase{"StreamOn", {0x11, 0x01}, [](Settings const& s) { return s.stream_enabled; }}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(RtlsEmulatorTest, WrongCrcOrUnknownCodeGetsNoAnswer) {
    port.write(Bytes{0x10, 0x00, 0x00});  // LED off with a wrong CRC
    port.write(sealed({0x42, 0x00}));     // no such command
    port.write(sealed({0x10, 0x07}));     // no such LED state
    EXPECT_EQ(port.read(1, nullptr, 150ms), "");
    // The first and third frames both carry the LED code, so an LED that is still on shows that
    // neither was applied.
    EXPECT_TRUE(emulator.settings().led);
    port.write(sealed({0x10, 0x00}));  // still in step afterwards
    EXPECT_EQ(port.read(5), kAck);
    EXPECT_FALSE(emulator.settings().led);
}

// The partial frame opens a position command, 14 bytes long with its CRC. If its 3 bytes were
// kept, the 3 bytes of the LED command would only bring it to 6, and no acknowledgement would
// come.
TEST_F(RtlsEmulatorTest, StalePartialFrameIsDropped) {
    // A whole frame and the start of the next in one write: once the whole frame is acknowledged,
    // the emulator holds the partial one, and the gap is counted from there.
    Bytes input = sealed({0x10, 0x01});
    input.insert(input.end(), {0x06, 0x00, 0x00});
    port.write(input);
    EXPECT_EQ(port.read(5), kAck);
    // Taken after the acknowledgement was read, so the emulator already has the partial frame and
    // the real gap is at least as long as the sleep.
    auto const held_since = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(held_since + 250ms);  // well past the 100 ms gap
    port.write(sealed({0x10, 0x00}));
    EXPECT_EQ(port.read(5), kAck);
    EXPECT_FALSE(emulator.settings().led);
}

// Only the label is changed first; the other lines show the values an anchor starts with. The
// label 0x0A2B prints without its leading zero, while the network ID is padded to four digits.
TEST_F(RtlsEmulatorTest, ReportReflectsTheCurrentState) {
    port.write(sealed({0x02, 0x0A, 0x2B}));
    EXPECT_EQ(port.read(5), kAck);
    port.write(Bytes{0x91, 0xDF, 0xE7});
    std::string report;
    // Reads exactly the 17 lines expected below. Bytes sent ahead of the report, such as an
    // acknowledgement, would end up in the first line and fail the comparison.
    for (int i = 0; i < 17; ++i) {
        report += port.readLine();
    }
    EXPECT_EQ(report,
              "Device Type:Anchor\n"
              "Serial ID:0001\n"
              "VELMORA UWB 3D RTLS Firmware Version:1.0.2\n"
              "Initiator Mode:Enabled\n"
              "Device Priority:1\n"
              "Device Label:A2B\n"
              "Network ID:00FF\n"
              "Network Update Time[ms]:100\n"
              "Auto Anchor Positioning (AAP):Disabled\n"
              "Anchor Height for AAP [mm]:2000\n"
              "Tracker Stream Mode:Disabled\n"
              "Tracker Message Mode:Short\n"
              "LED Mode:Enabled\n"
              "Device Position X [mm]:0\n"
              "Device Position Y [mm]:0\n"
              "Device Position Z [mm]:2000\n"
              "CONFIG:END\n");
}

// The restart count is read right after the acknowledgement, so it has to be raised before the
// answer goes out.
TEST_F(RtlsEmulatorTest, RestartAcknowledgesAndKeepsTheSettings) {
    port.write(Bytes{0x99, 0x99, 0x9A});
    EXPECT_EQ(port.read(5), kAck);
    EXPECT_EQ(emulator.restarts(), 1);
    EXPECT_EQ(emulator.settings().label, 0xA01);
}

// Each fault is asked for once and must be used up by one command: the second command is answered
// again, though with 0x0D as its last byte instead of 0x0A, and the third gets a whole
// acknowledgement, only late.
TEST_F(RtlsEmulatorTest, AcknowledgementsCanBeDroppedCorruptedOrLate) {
    emulator.dropAcknowledgements(1);
    port.write(Bytes{0x10, 0x01, 0x50});
    EXPECT_EQ(port.read(1, nullptr, 150ms), "");
    emulator.corruptAcknowledgements(1);
    port.write(Bytes{0x10, 0x01, 0x50});
    EXPECT_EQ(port.read(5), std::string("\x99\x00\x5C\x0D\x0D", 5));
    emulator.setAnswerDelay(100ms);
    // The clock starts before the write, so the measured time includes the full delay; only the
    // lower bound is checked, which a slow machine cannot break.
    auto const start = std::chrono::steady_clock::now();
    port.write(Bytes{0x10, 0x01, 0x50});
    EXPECT_EQ(port.read(5), kAck);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
}

TEST_F(RtlsEmulatorTest, SilentDeviceAnswersNothing) {
    emulator.setSilent(true);
    port.write(Bytes{0x91, 0xDF, 0xE7});
    EXPECT_EQ(port.read(1, nullptr, 150ms), "");
}

TEST_F(RtlsEmulatorTest, GarbageAndOverlongLinesGoOutAsTheyAre) {
    // The garbage ends in a line feed so that readLine returns at once instead of waiting for its
    // time limit.
    emulator.sendGarbage({0x00, 0xFF, '\n'});
    EXPECT_EQ(port.readLine(), std::string("\x00\xFF\n", 3));
    emulator.sendOverlongLine(70000);
    // Read in bulk: byte by byte, 70001 bytes can take longer than a read limit on a busy machine.
    std::string const line = port.read(70001, nullptr, 20s);
    ASSERT_EQ(line.size(), 70001u);
    // The first character other than '7' is at index 70000, so the filler is unbroken up to the
    // line feed.
    EXPECT_EQ(line.find_first_not_of('7'), 70000u);
    EXPECT_EQ(line.back(), '\n');
}

class TrackerEmulatorTest : public RtlsEmulatorTest {
protected:
    TrackerEmulatorTest() : RtlsEmulatorTest(Role::Tracker) {}
    // Changes the three stream settings and keeps the rest. The emulator is already running, so
    // lines begin to flow from this call; anything that must affect the first line has to be set
    // before it.
    void stream(bool long_messages, uint16_t update_ms = 5) {
        auto settings = emulator.settings();
        settings.long_messages = long_messages;
        settings.update_time_ms = update_ms;
        settings.stream_enabled = true;
        emulator.setSettings(settings);
    }
};

TEST_F(TrackerEmulatorTest, LongLinesCarryFourAnchorsAndThePosition) {
    stream(true);
    std::string const line = port.readLine();
    EXPECT_LT(line.size(), 100u);
    auto const fields = fieldsOf(line);
    // 28 fields are the sequence number, four anchors of 6 fields each and three coordinates.
    // Anchor k, counted from 0, starts at 1 + 6k, so D4 is at 19 and the position at 25.
    ASSERT_EQ(fields.size(), 28u);
    EXPECT_EQ(fields[0], "0");
    EXPECT_EQ(fields[1], "D1");
    EXPECT_EQ(fields[2], "A01");
    EXPECT_EQ(fields[4] + "," + fields[5] + "," + fields[6], "69,0,0");  // 9434 of 15000 mm
    EXPECT_EQ(fields[19], "D4");
    // Start of the path: (8500, 4000, 1000) within the noise.
    EXPECT_NEAR(std::stoi(fields[25]), 8500, 150);
    EXPECT_NEAR(std::stoi(fields[26]), 4000, 150);
    EXPECT_NEAR(std::stoi(fields[27]), 1000, 150);
    // Distance to D1 from there: about 9434 mm.
    EXPECT_NEAR(std::stoi(fields[3]), 9434, 100);
}

TEST_F(TrackerEmulatorTest, ShortLinesCarryThePositionOnlyInSequence) {
    stream(false);
    // Expects 0, 1 and 2 without a gap, which works because the port was open before the stream
    // was switched on.
    for (int i = 0; i < 3; ++i) {
        auto const fields = fieldsOf(port.readLine());
        ASSERT_EQ(fields.size(), 4u);
        EXPECT_EQ(fields[0], std::to_string(i));
    }
    auto const sent = emulator.sentTrackerLines();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[1].sequence, 1u);
}

// A stream nobody reads fills the port's input; after that the device's lines are lost, as on a
// serial line without flow control, instead of waiting in the emulator to arrive late. Once the
// reader empties its input, what comes is the device's present, not a backlog.
TEST_F(TrackerEmulatorTest, UnreadLinesAreLostNotHeldBack) {
    // Long lines every millisecond fill the unread input quickly.
    stream(true, 1);
    auto const until = std::chrono::steady_clock::now() + 10s;
    while (emulator.lostTrackerLines() < 200 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(emulator.lostTrackerLines(), 200u) << "the port's input never filled";

    // Discards only what the port has received and not yet read.
    ASSERT_EQ(::tcflush(port.fd(), TCIFLUSH), 0);
    uint32_t const newest = emulator.sentTrackerLines().back().sequence;
    port.readLine();  // may be the tail of a line cut by the flush
    auto const fields = fieldsOf(port.readLine());
    ASSERT_FALSE(fields.empty());
    EXPECT_GE(std::stoul(fields[0]) + 10, newest) << "a line queued long before the flush";
}

TEST_F(TrackerEmulatorTest, FewerThanThreeAnchorsInRangeGiveNoPosition) {
    auto room = emulator.room();
    room.range_mm = 5000;  // from (8500, 4000): only D2 and D3 are this close
    emulator.setRoom(room);
    stream(true);
    auto const fields = fieldsOf(port.readLine());
    // Anchors out of range are left out rather than sent empty: 1 + 2 x 6 + 3 = 16 fields, so D3
    // starts at 7 and the position at 13.
    ASSERT_EQ(fields.size(), 16u);
    EXPECT_EQ(fields[1], "D2");
    EXPECT_EQ(fields[7], "D3");
    EXPECT_EQ(fields[13] + fields[14] + fields[15], "N/AN/AN/A");
}

TEST_F(TrackerEmulatorTest, CrLfAndNulWhenAsked) {
    emulator.setCrLfLineEnds(true);
    emulator.setNulInTrackerLines(true);
    stream(false);
    std::string const line = port.readLine();
    auto const sent = emulator.sentTrackerLines();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front().sequence, 0u);
    EXPECT_EQ(fieldsOf(sent.front().text).size(), 4u) << sent.front().text;
    // The log keeps the text without the NUL, the junk and the line end. The length 7 is needed
    // because the literal starts with NUL and would otherwise make an empty string.
    EXPECT_EQ(line, sent.front().text + std::string("\0junk\r\n", 7));
}

// With ground truth the tracker walks, and its lines carry the faults asked for.
TEST(RtlsEmulatorTruth, LinesAreTheTruthWithNoiseJumpsAndDropOuts) {
    RtlsEmulator emulator(Role::Tracker, 5);
    struct Row {
        uint32_t sequence;
        double time_s;
        Point3 truth;
    };
    std::vector<Row> truth;
    // Asks for 50 mm of noise per axis and 10 percent each of jumps and drop-outs, the figures
    // checked at the end. The callback fills the vector while this thread waits, with no lock, so
    // the vector may be read only after stop().
    emulator.setGroundTruth(FaultSettings{50, 10, 10},
                            [&truth](uint32_t sequence, double time_s, Point3 const& p) {
                                truth.push_back(Row{sequence, time_s, p});
                            });
    auto settings = emulator.settings();
    settings.stream_enabled = true;
    settings.long_messages = false;
    settings.update_time_ms = 1;
    emulator.setSettings(settings);
    emulator.start();
    auto const deadline = std::chrono::steady_clock::now() + 10s;
    // No port opens the device here; progress is judged by the emulator's own log of lines.
    while (emulator.sentTrackerLines().size() < 1000 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    // Must come before the first assertion that can leave the test: the truth vector is declared
    // after the emulator and so destroyed before it, and a later callback would write to a dead
    // vector.
    emulator.stop();
    auto const sent = emulator.sentTrackerLines();
    ASSERT_GE(sent.size(), 1000u);
    ASSERT_EQ(truth.size(), sent.size());
    int dropped = 0, jumped = 0, clean = 0;
    double squares = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        ASSERT_EQ(truth[i].sequence, sent[i].sequence);
        EXPECT_DOUBLE_EQ(truth[i].time_s, sent[i].sequence * 0.001);
        auto const fields = fieldsOf(sent[i].text);
        ASSERT_EQ(fields.size(), 4u) << sent[i].text;
        // Skipping here also keeps "N/A" away from std::stod, which would throw.
        if (fields[1] == "N/A") {
            ++dropped;
            continue;
        }
        double const dx = std::stod(fields[1]) - truth[i].truth.x;
        double const dy = std::stod(fields[2]) - truth[i].truth.y;
        double const dz = std::stod(fields[3]) - truth[i].truth.z;
        double const error2 = dx * dx + dy * dy + dz * dz;
        // Tells a jump from noise by the squared 3D error; 280 mm is 5.6 times the noise of one
        // axis, so ordinary noise hardly ever reaches it.
        if (error2 > 280.0 * 280.0) {
            ++jumped;
        } else {
            squares += error2;
            ++clean;
        }
        if (i > 0) {
            // Never faster than 2 m/s, within rounding.
            double const step = std::hypot(truth[i].truth.x - truth[i - 1].truth.x,
                                           truth[i].truth.y - truth[i - 1].truth.y);
            // At one line per millisecond, 2 m/s allows 2 mm between neighbouring lines. Dropped
            // lines have a truth row too, so the previous row is always one step back.
            EXPECT_LE(step, 2.0 + 1e-6);
        }
    }
    double const n = static_cast<double>(sent.size());
    EXPECT_NEAR(dropped / n, 0.10, 0.04);
    // Jumps are counted among the lines that carry a position: of 1000 lines with 100 dropped, 90
    // jumps are 90 / 900 = 0.10.
    EXPECT_NEAR(jumped / (n - dropped), 0.10, 0.04);
    // Each squared error sums three axes, so 50 mm per axis averages 7500, and dividing by 3
    // before the root gives 50 again.
    EXPECT_NEAR(std::sqrt(squares / clean / 3), 50, 5);  // per axis
}

TEST(RtlsEmulatorSeed, SameSeedSameLines) {
    std::vector<std::string> runs[2];
    for (auto& run : runs) {
        RtlsEmulator emulator(Role::Tracker, 42);
        auto settings = emulator.settings();
        settings.stream_enabled = true;
        settings.update_time_ms = 2;
        // Set before the start, so both runs stream with the same settings from their first line.
        emulator.setSettings(settings);
        emulator.start();
        while (emulator.sentTrackerLines().size() < 5) {
            std::this_thread::sleep_for(1ms);
        }
        emulator.stop();
        for (auto const& line : emulator.sentTrackerLines()) {
            run.push_back(line.text);
        }
        // A run may log more than five lines before it stops; cutting both to five keeps timing
        // out of the comparison.
        run.resize(5);
    }
    EXPECT_EQ(runs[0], runs[1]);
}

}  // namespace
}  // namespace velmora::devsim
