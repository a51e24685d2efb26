// The master beacon driver on a real Serial port against the beacon emulator.

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <devsim/BeaconEmulator.h>
#include <tandry/TandryMasterBeacon.h>
#include <tests/support/LogCapture.h>
#include <tests/tandry/EmulatedLine.h>

namespace velmora {
namespace {

using devsim::BeaconEmulator;
using tests::LogCapture;
using Level = spdlog::level::level_enum;
using namespace std::chrono_literals;

constexpr float kMmToM = 0.001f;
constexpr float kDegToRad = 0.0174532924f;

class BeaconEndToEnd : public ::testing::Test {
protected:
    BeaconEndToEnd() {
        emulator_.setPacing(tests::adapterPacing());
        emulator_.start();
    }

    // Stops the reports and empties the line, so that a command's answer is the next input.
    // A report may be under way when the rate changes; the device-information request is the
    // barrier: the emulator answers it after that report, so once the answer is read, nothing else
    // is on its way.
    void quiesce() {
        emulator_.setReportRate(0);
        ASSERT_EQ(port_->write(TandryMasterBeacon::CMD_TEST, sizeof TandryMasterBeacon::CMD_TEST),
                  sizeof TandryMasterBeacon::CMD_TEST);
        std::string const answer =
            std::string(1, static_cast<char>(BeaconEmulator::kInfoLeadByte)) +
            emulator_.infoLine() + "\n";
        std::string input;
        bool const answered = tests::waitUntil(
            [&] {
                unsigned char buffer[256];
                unsigned long const waiting = port_->available();
                unsigned long const n = port_->read(
                    buffer, waiting == 0 ? 1 : std::min<unsigned long>(waiting, sizeof buffer));
                input.append(reinterpret_cast<char const*>(buffer), n);
                return input.size() >= answer.size() &&
                       input.compare(input.size() - answer.size(), answer.size(), answer) == 0;
            },
            5s);
        ASSERT_TRUE(answered) << "no answer to the information request";
        EXPECT_EQ(port_->available(), 0u);
        emulator_.clearSentPositions();
    }

    // Reads `count` reports and checks each against what the emulator sent, in order.
    void expectReportsAsSent(int count) {
        std::vector<PolarPoint2D> points;
        for (int i = 0; i < count; ++i) {
            PolarPoint2D point;
            ASSERT_TRUE(beacon_.process(point)) << "report " << i;
            points.push_back(point);
        }
        auto const sent = emulator_.sentPositions();
        ASSERT_GE(sent.size(), points.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            EXPECT_EQ(sent[i].binary, beacon_.binaryMode());
            EXPECT_FLOAT_EQ(points[i].distance, static_cast<float>(sent[i].distance_mm) * kMmToM);
            EXPECT_FLOAT_EQ(points[i].angle, static_cast<float>(sent[i].angle_degrees) * kDegToRad);
        }
    }

    LogCapture log_;
    BeaconEmulator emulator_;
    std::shared_ptr<portlink::Serial> port_ = tests::openEmulatedPort(emulator_.devicePath());
    TandryMasterBeacon beacon_{port_};
};

struct SettingCase {
    std::string name;
    std::function<bool(TandryMasterBeacon&)> call;
    std::function<bool(BeaconEmulator::State const&)> applied;
};

void PrintTo(SettingCase const& c, std::ostream* os) {
    *os << c.name;
}

std::vector<SettingCase> const kSettings = {
    {"OutputText", [](auto& b) { return b.printoutModeText(); },
     [](auto const& s) { return !s.binary_output; }},
    {"OutputBinary", [](auto& b) { return b.printoutModeText() && b.printoutModeBin(); },
     [](auto const& s) { return s.binary_output; }},
    {"SpanAutoCalibrate", [](auto& b) { return b.spanAutoCalibrate(); },
     [](auto const& s) { return s.auto_calibrations == 1U; }},
    {"Span", [](auto& b) { return b.setBeaconsSpan(2750); },
     [](auto const& s) { return s.span == 2750 && s.auto_calibrations == 0U; }},
    {"Swap", [](auto& b) { return b.swapBeacons(true); }, [](auto const& s) { return s.swapped; }},
    {"EmaWindow", [](auto& b) { return b.setEMAWindow(12); },
     [](auto const& s) { return s.ema_window == 12; }},
    {"Rs485Parameters",
     [](auto& b) { return b.setRS485_Parameters(57600, TandryMasterBeacon::RS485_PARITY_ODD); },
     [](auto const& s) { return s.rs485_baud == 57600U && s.rs485_parity == 1; }},
    {"Rs485SlaveId", [](auto& b) { return b.setRS485_SlaveId(42); },
     [](auto const& s) { return s.rs485_slave_id == 42; }},
};

class BeaconSettingEndToEnd : public BeaconEndToEnd,
                              public ::testing::WithParamInterface<SettingCase> {};

TEST_P(BeaconSettingEndToEnd, AcknowledgedAndApplied) {
    EXPECT_TRUE(GetParam().call(beacon_));
    EXPECT_TRUE(GetParam().applied(emulator_.state()));
    EXPECT_TRUE(log_.texts(Level::err).empty());
}

INSTANTIATE_TEST_SUITE_P(Beacon, BeaconSettingEndToEnd, ::testing::ValuesIn(kSettings),
                         [](auto const& info) { return info.param.name; });

TEST_F(BeaconEndToEnd, DeviceDataShowsTheSettings) {
    ASSERT_TRUE(beacon_.setBeaconsSpan(1800));
    std::string const info = beacon_.retrieveDeviceData();
    EXPECT_EQ(info, emulator_.infoLine());
    EXPECT_NE(info.find("span 1800"), std::string::npos);
}

TEST_F(BeaconEndToEnd, RefusedBaudRateIsAFailureAndChangesNothing) {
    EXPECT_FALSE(beacon_.setRS485_Parameters(12345, TandryMasterBeacon::RS485_PARITY_NONE));
    std::vector<std::string> const expected = {"ACK error. Received: 0x0, 0x0, 0x0, 0x0",
                                               "Failed to set RS485 parameters!"};
    EXPECT_EQ(log_.texts(Level::err), expected);
    EXPECT_EQ(emulator_.state().rs485_baud, 115200U);
    EXPECT_EQ(emulator_.state().frames_rejected, 1U);
}

struct CommandFaultCase {
    std::string name;
    BeaconEmulator::CommandFault fault;
    std::string ack_error;
};

void PrintTo(CommandFaultCase const& c, std::ostream* os) {
    *os << c.name;
}

std::vector<CommandFaultCase> const kCommandFaults = {
    {"Silence", BeaconEmulator::CommandFault::Silence, "ACK error. Received: 0x0, 0x0, 0x0, 0x0"},
    {"ShortAnswer", BeaconEmulator::CommandFault::ShortAnswer,
     "ACK error. Received: 0x0, 0x1, 0x0, 0x0"},
    {"WrongAnswer", BeaconEmulator::CommandFault::WrongAnswer,
     "ACK error. Received: 0x0, 0x2, 0x0, 0x2a"},
    {"CorruptedAnswer", BeaconEmulator::CommandFault::CorruptedAnswer,
     "ACK error. Received: 0x0, 0x1, 0x0, 0xea"},
};

class BeaconCommandFault : public BeaconEndToEnd,
                           public ::testing::WithParamInterface<CommandFaultCase> {};

TEST_P(BeaconCommandFault, ModeCommandFailsAndTheReaderKeepsItsMode) {
    emulator_.setCommandFault(GetParam().fault);
    EXPECT_FALSE(beacon_.printoutModeText());
    std::vector<std::string> const expected = {GetParam().ack_error,
                                               "Failed to set output mode: Text!"};
    EXPECT_EQ(log_.texts(Level::err), expected);
    EXPECT_TRUE(beacon_.binaryMode());
}

INSTANTIATE_TEST_SUITE_P(Beacon, BeaconCommandFault, ::testing::ValuesIn(kCommandFaults),
                         [](auto const& info) { return info.param.name; });

TEST_F(BeaconEndToEnd, DeviceDataFromASilentOrCutAnswerIsEmpty) {
    emulator_.setCommandFault(BeaconEmulator::CommandFault::Silence);
    EXPECT_EQ(beacon_.retrieveDeviceData(), "");
    emulator_.setCommandFault(BeaconEmulator::CommandFault::ShortAnswer);
    unsigned const answered = emulator_.state().commands_answered;
    EXPECT_EQ(beacon_.retrieveDeviceData(), "");  // the line never ends: readline times out
    emulator_.setCommandFault(BeaconEmulator::CommandFault::None);
    // On a busy machine the read may give up while the cut answer is still on its way: empty the
    // line only once all of it has been written.
    ASSERT_TRUE(tests::waitUntil(
        [&] {
            return emulator_.state().commands_answered > answered && !emulator_.outputPending();
        },
        5s));
    port_->flushInput();
    EXPECT_EQ(beacon_.retrieveDeviceData(), emulator_.infoLine());
}

TEST_F(BeaconEndToEnd, BinaryReportsMatchWhatWasSent) {
    emulator_.setReportRate(200);
    expectReportsAsSent(20);
}

TEST_F(BeaconEndToEnd, TextReportsMatchWhatWasSent) {
    ASSERT_TRUE(beacon_.printoutModeText());
    emulator_.setReportRate(200);
    expectReportsAsSent(20);
}

TEST_F(BeaconEndToEnd, ReaderFollowsAModeSwitch) {
    emulator_.setReportRate(200);
    expectReportsAsSent(5);
    quiesce();
    ASSERT_TRUE(beacon_.printoutModeText());
    emulator_.setReportRate(200);
    expectReportsAsSent(5);
    quiesce();
    ASSERT_TRUE(beacon_.printoutModeBin());
    emulator_.setReportRate(200);
    expectReportsAsSent(5);
}

TEST_F(BeaconEndToEnd, CorruptedFramesFailTheirCrcAndTheReaderRecovers) {
    emulator_.setReportFault(BeaconEmulator::ReportFault::CorruptedFrames);
    emulator_.setReportRate(200);
    PolarPoint2D point;
    EXPECT_FALSE(beacon_.process(point));
    EXPECT_FALSE(beacon_.process(point));
    EXPECT_EQ(log_.count(Level::err, "CRC incorrect!"), 2U);
    emulator_.setReportFault(BeaconEmulator::ReportFault::None);
    EXPECT_TRUE(tests::waitUntil([&] { return beacon_.process(point); }));
}

TEST_F(BeaconEndToEnd, TruncatedFrameIsIncorrectAndTheNextFrameIsReadInStep) {
    // Reports far apart from each other compared with the port's time-out: the short read ends at
    // the time-out, with only the one short report in it even when the reader is slow to come
    // back to the port.
    emulator_.setReportFault(BeaconEmulator::ReportFault::TruncatedFrames);
    emulator_.setReportRate(1);
    PolarPoint2D point;
    // Reads before the first report time out silently; the first report gives the error.
    ASSERT_TRUE(tests::waitUntil(
        [&] {
            EXPECT_FALSE(beacon_.process(point));
            return !log_.texts(Level::err).empty();
        },
        5s));
    EXPECT_EQ(log_.texts(Level::err),
              std::vector<std::string>{"Incorrect frame! Bytes read: 3, header: 0x46, 0x4d"});
    emulator_.setReportFault(BeaconEmulator::ReportFault::None);
    EXPECT_TRUE(tests::waitUntil([&] { return beacon_.process(point); }, 5s));
}

// A byte lost on the line puts the binary stream out of step; the reader finds the next frame
// and goes on with every later report exact.
TEST_F(BeaconEndToEnd, DroppedByteCostsAtMostTwoReports) {
    emulator_.setReportRate(200);
    std::vector<PolarPoint2D> points;
    PolarPoint2D point;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(beacon_.process(point)) << "report " << i;
        points.push_back(point);
    }
    emulator_.dropByteOfNextFrame(1);  // the frame loses the M of its header
    for (int call = 0; call < 200 && points.size() < 30; ++call) {
        if (beacon_.process(point)) {
            points.push_back(point);
        }
    }
    ASSERT_EQ(points.size(), 30U);

    auto const sent = emulator_.sentPositions();
    auto const damaged =
        std::find_if(sent.begin(), sent.end(), [](auto const& s) { return s.bytes.size() == 5; });
    ASSERT_NE(damaged, sent.end());
    auto const d = static_cast<std::size_t>(damaged - sent.begin());
    // The reports read are those sent, without the damaged one and perhaps the one after it.
    auto const readAsSentWithout = [&](std::vector<std::size_t> const& lost) {
        std::size_t next = 0;
        for (auto const& p : points) {
            while (std::find(lost.begin(), lost.end(), next) != lost.end()) {
                ++next;
            }
            if (next >= sent.size() ||
                p.distance != static_cast<float>(sent[next].distance_mm) * kMmToM ||
                p.angle != static_cast<float>(sent[next].angle_degrees) * kDegToRad) {
                return false;
            }
            ++next;
        }
        return true;
    };
    EXPECT_TRUE(readAsSentWithout({d}) || readAsSentWithout({d, d + 1}));
    EXPECT_LE(log_.texts(Level::err).size(), 2U);
    EXPECT_EQ(log_.texts(Level::warn).size(), 1U);
}

TEST_F(BeaconEndToEnd, TextFaultsGiveFalseOrTheConversionException) {
    ASSERT_TRUE(beacon_.printoutModeText());
    emulator_.setReportRate(100);
    PolarPoint2D point;

    emulator_.setReportFault(BeaconEmulator::ReportFault::UnprefixedLines);
    quiesce();
    emulator_.setReportRate(100);
    EXPECT_FALSE(beacon_.process(point));

    emulator_.setReportFault(BeaconEmulator::ReportFault::GarbledNumbers);
    quiesce();
    emulator_.setReportRate(100);
    EXPECT_THROW(beacon_.process(point), std::invalid_argument);

    // An over-long line: its first 20 characters still hold both numbers, its rest is rejected.
    emulator_.setReportFault(BeaconEmulator::ReportFault::OverlongLines);
    quiesce();
    emulator_.setReportRate(100);
    EXPECT_TRUE(beacon_.process(point));
    EXPECT_FALSE(beacon_.process(point));
    auto const sent = emulator_.sentPositions();
    ASSERT_FALSE(sent.empty());
    EXPECT_FLOAT_EQ(point.distance, static_cast<float>(sent[0].distance_mm) * kMmToM);
    EXPECT_TRUE(log_.texts(Level::err).empty());
}

TEST_F(BeaconEndToEnd, HungUpLineFailsWithoutSpinning) {
    emulator_.setReportRate(200);
    PolarPoint2D point;
    ASSERT_TRUE(tests::waitUntil([&] { return beacon_.process(point); }));
    emulator_.hangUp();
    auto const started = std::chrono::steady_clock::now();
    int successes = 0;
    for (int i = 0; i < 20; ++i) {
        successes += beacon_.process(point) ? 1 : 0;  // reports still in the port may arrive
    }
    EXPECT_LT(successes, 20);
    EXPECT_FALSE(beacon_.setEMAWindow(3));
    EXPECT_FALSE(beacon_.process(point));
    // Each failed read waits out its time-out instead of returning at once.
    EXPECT_GE(std::chrono::steady_clock::now() - started, tests::kPortTimeout);
}

}  // namespace
}  // namespace velmora
