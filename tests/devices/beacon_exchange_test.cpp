// Beacon commands through the answer port while the beacon keeps reporting: scripted tails of cut
// reports in front of the answer, and the emulator reporting 500 times a second on a line paced
// byte by byte, each command given while a report is half through, so that emptying the input
// cuts it.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <crc/crc8.h>

#include <devices/BeaconExchange.h>
#include <devsim/BeaconEmulator.h>
#include <tandry/TandryMasterBeacon.h>
#include <tests/support/FakeSerial.h>
#include <tests/support/LogCapture.h>
#include <tests/tandry/EmulatedLine.h>

namespace velmora::devices {
namespace {

using devsim::BeaconEmulator;
using tests::Bytes;
using tests::FakeSerial;

// The acknowledgement of the span command (00 22 ...): 00 02 00 CRC.
Bytes const kSpanAck{0x00, 0x02, 0x00, 0x2A};

struct LeftoverCase {
    std::string name;
    Bytes before_answer;  // what reaches the port after it was emptied, before the answer
};

void PrintTo(LeftoverCase const& c, std::ostream* os) {
    *os << c.name;
}

Bytes text(std::string const& s) {
    return Bytes(s.begin(), s.end());
}

Bytes joined(Bytes first, Bytes const& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// A binary report: FM, distance 2500 mm, 12 degrees, CRC-8.
Bytes binaryReport() {
    Bytes frame{0x46, 0x4D, 0x09, 0xC4, 0x0C};
    frame.push_back(crc::crc8(frame.data(), frame.size()));
    return frame;
}

class LeftoverBeforeAnswer : public ::testing::TestWithParam<LeftoverCase> {};

TEST_P(LeftoverBeforeAnswer, SettingIsAcknowledgedAtTheFirstTry) {
    tests::LogCapture const log;
    auto fake = std::make_shared<FakeSerial>();
    fake->replyTo([](Bytes const&) { return joined(GetParam().before_answer, kSpanAck); });
    auto const port = std::make_shared<BeaconAnswerPort>(fake);
    TandryMasterBeacon beacon(port);

    EXPECT_TRUE(sendBeaconSetting(*port, [&] { return beacon.setBeaconsSpan(1200); }));
    EXPECT_EQ(fake->written().size(), 5u) << "sent once";
    EXPECT_TRUE(log.texts(spdlog::level::err).empty());
}

TEST_P(LeftoverBeforeAnswer, InformationIsReadPastIt) {
    auto fake = std::make_shared<FakeSerial>();
    fake->replyTo([](Bytes const&) {
        return joined(GetParam().before_answer, joined({0x01}, text("MB fw 2\n")));
    });
    auto const port = std::make_shared<BeaconAnswerPort>(fake);
    TandryMasterBeacon const beacon(port);

    EXPECT_EQ(requestBeaconInformation(*port, beacon), "MB fw 2");
}

INSTANTIATE_TEST_SUITE_P(
    BeaconExchange, LeftoverBeforeAnswer,
    ::testing::Values(LeftoverCase{"WholeBinaryReport", binaryReport()},
                      LeftoverCase{"WholeTextReport", text("FM\t2500.0\t-12.3\n")},
                      LeftoverCase{"TailOfBinaryReport", {0xC4, 0x0C, 0x7E}},
                      LeftoverCase{"TailOfTextReport", text(".0\t-12.3\n")},
                      LeftoverCase{"TailWithAnswerLeads", {0x00, 0x01, 0x00, 0x35}},
                      LeftoverCase{"LateAnswerOfAnEarlierTry", {0x00, 0x2A}},
                      LeftoverCase{"TailThenReports",
                                   joined(joined(text("3\n"), text("FM\t2499.8\t-11.9\n")),
                                          binaryReport())}),
    [](auto const& info) { return info.param.name; });

// --- the emulator at 500 reports per second, byte by byte at 115200 baud -------------------------

class FastReportingBeacon : public ::testing::TestWithParam<bool> {
protected:
    FastReportingBeacon() {
        devsim::LinePacing pacing;
        pacing.mode = devsim::LinePacing::Mode::ByteByByte;
        pacing.baud = 115200;
        emulator_.setPacing(pacing);
        BeaconEmulator::State state = emulator_.state();
        state.binary_output = GetParam();
        emulator_.setState(state);
        emulator_.start();
    }

    // Commands come at any moment of the stream; here each starts while a report is on the line,
    // its first bytes in the input and the rest still on their way.
    void awaitReportUnderWay() {
        ASSERT_TRUE(tests::waitUntil([&] { return port_->available() > 0; }))
            << "the beacon stopped reporting";
    }

    BeaconEmulator emulator_{500.0};
    std::shared_ptr<BeaconAnswerPort> port_ =
        std::make_shared<BeaconAnswerPort>(tests::openEmulatedPort(emulator_.devicePath()));
    TandryMasterBeacon beacon_{port_};
};

TEST_P(FastReportingBeacon, EverySettingIsAcknowledgedAndApplied) {
    for (uint16_t span = 1000; span < 1060; ++span) {
        awaitReportUnderWay();
        ASSERT_TRUE(sendBeaconSetting(*port_, [&] { return beacon_.setBeaconsSpan(span); }))
            << "span " << span;
        EXPECT_EQ(emulator_.state().span, span);
    }
    EXPECT_GT(emulator_.sentPositions().size(), 20u) << "the beacon kept reporting";
}

TEST_P(FastReportingBeacon, EveryInformationRequestIsAnswered) {
    for (int request = 0; request < 20; ++request) {
        awaitReportUnderWay();
        EXPECT_EQ(requestBeaconInformation(*port_, beacon_), emulator_.infoLine())
            << "request " << request;
    }
}

INSTANTIATE_TEST_SUITE_P(BeaconExchange, FastReportingBeacon, ::testing::Values(true, false),
                         [](auto const& info) { return info.param ? "Binary" : "Text"; });

}  // namespace
}  // namespace velmora::devices
