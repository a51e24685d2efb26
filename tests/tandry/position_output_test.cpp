// Position reports of the master beacon: binary frames and text lines, on a scripted port.

#include <algorithm>
#include <iterator>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <crc/crc8.h>
#include <tandry/TandryMasterBeacon.h>
#include <tests/support/FakeSerial.h>
#include <tests/support/LogCapture.h>

namespace velmora {
namespace {

using tests::Bytes;
using tests::FakeSerial;
using tests::LogCapture;
using Level = spdlog::level::level_enum;

// A point that no report gives, to see whether a reader wrote it.
constexpr PolarPoint2D kUntouched{-1.0f, 9.0f};

class PositionTest : public ::testing::Test {
protected:
    void switchToText() {
        port_->feed(Bytes{0x00, 0x01, 0x00, 0x15});
        ASSERT_TRUE(beacon_.printoutModeText());
        log_.reset();
    }

    LogCapture log_;
    std::shared_ptr<FakeSerial> port_ = std::make_shared<FakeSerial>();
    TandryMasterBeacon beacon_{port_};
    PolarPoint2D point_ = kUntouched;
};

struct BinaryCase {
    std::string name;
    Bytes input;
    bool result;
    float distance;  // expected point (kUntouched when the read fails)
    float angle;
    std::vector<std::string> errors;
};

void PrintTo(BinaryCase const& c, std::ostream* os) {
    *os << c.name;
}

// Float values are the products of the float factors 0.001 and 0.0174532924, to the last bit.
std::vector<BinaryCase> const kBinaryCases = {
    {"WorkedExample", {0x46, 0x4D, 0x05, 0xDC, 0xF6, 0xAC}, true, 1.50000012f, -0.174532920f, {}},
    {"LargestDistanceMostNegativeAngle",
     {0x46, 0x4D, 0xFF, 0xFF, 0x80, 0x93},
     true,
     65.5350037f,
     -2.23402143f,
     {}},
    {"ZeroDistanceLargestAngle", {0x46, 0x4D, 0x00, 0x00, 0x7F, 0x9C}, true, 0.0f, 2.21656823f, {}},
    {"CrcMismatch",
     {0x46, 0x4D, 0x05, 0xDC, 0xF6, 0xAD},
     false,
     kUntouched.distance,
     kUntouched.angle,
     {"CRC incorrect!"}},
    {"ShortRead",
     {0x46, 0x4D, 0x05},
     false,
     kUntouched.distance,
     kUntouched.angle,
     {"Incorrect frame! Bytes read: 3, header: 0x46, 0x4d"}},
    {"WrongFirstHeaderByte",
     {0x47, 0x4D, 0x05, 0xDC, 0xF6, 0xAC},
     false,
     kUntouched.distance,
     kUntouched.angle,
     {"Incorrect frame! Bytes read: 6, header: 0x47, 0x4d"}},
    {"WrongSecondHeaderByte",
     {0x46, 0x4E, 0x05, 0xDC, 0xF6, 0xAC},
     false,
     kUntouched.distance,
     kUntouched.angle,
     {"Incorrect frame! Bytes read: 6, header: 0x46, 0x4e"}},
    {"NothingArrives", {}, false, kUntouched.distance, kUntouched.angle, {}},
};

class BinaryReaderTest : public PositionTest, public ::testing::WithParamInterface<BinaryCase> {};

TEST_P(BinaryReaderTest, ReadsOneFrame) {
    auto const& c = GetParam();
    port_->feed(c.input);
    EXPECT_EQ(beacon_.process(point_), c.result);
    EXPECT_EQ(point_.distance, c.distance);
    EXPECT_EQ(point_.angle, c.angle);
    EXPECT_EQ(log_.texts(Level::err), c.errors);
}

INSTANTIATE_TEST_SUITE_P(MasterBeacon, BinaryReaderTest, ::testing::ValuesIn(kBinaryCases),
                         [](auto const& info) { return info.param.name; });

struct TextCase {
    std::string name;
    std::string input;
    bool result;
    float distance;
    float angle;
};

void PrintTo(TextCase const& c, std::ostream* os) {
    *os << c.name;
}

std::vector<TextCase> const kTextCases = {
    {"WorkedExample", "FM\t1500\t-10\n", true, 1.50000012f, -0.174532920f},
    {"FractionAndCarriageReturn", "FM\t1234.5\t45\r\n", true, 1.23450005f, 0.785398185f},
    {"TextAfterTheAngleIsIgnored", "FM\t1500\t-10\tq9\n", true, 1.50000012f, -0.174532920f},
    {"LeadingSpaceAndPlusSign", "FM\t 1500\t+45\n", true, 1.50000012f, 0.785398185f},
    {"LowerCasePrefix", "fm\t1500\t-10\n", false, kUntouched.distance, kUntouched.angle},
    {"SpaceInsteadOfTab", "FM 1500\t-10\n", false, kUntouched.distance, kUntouched.angle},
    {"TabTooLate", "FMX\t1500\t-10\n", false, kUntouched.distance, kUntouched.angle},
    {"EmptyLine", "\n", false, kUntouched.distance, kUntouched.angle},
    {"NothingArrives", "", false, kUntouched.distance, kUntouched.angle},
};

class TextReaderTest : public PositionTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextReaderTest, ReadsOneLineSilently) {
    auto const& c = GetParam();
    switchToText();
    port_->feed(c.input);
    EXPECT_EQ(beacon_.process(point_), c.result);
    EXPECT_EQ(point_.distance, c.distance);
    EXPECT_EQ(point_.angle, c.angle);
    EXPECT_TRUE(log_.records().empty());
}

INSTANTIATE_TEST_SUITE_P(MasterBeacon, TextReaderTest, ::testing::ValuesIn(kTextCases),
                         [](auto const& info) { return info.param.name; });

struct ThrowingCase {
    std::string name;
    std::string input;
    bool out_of_range;  // else std::invalid_argument
};

void PrintTo(ThrowingCase const& c, std::ostream* os) {
    *os << c.name;
}

std::vector<ThrowingCase> const kThrowingCases = {
    {"NoSecondTab", "FM\t1500\n", false},
    {"DistanceNotANumber", "FM\tfar\t-10\n", false},
    {"AngleNotANumber", "FM\t1500\tleft\n", false},
    {"EmptyFields", "FM\t\t\n", false},
    {"DistanceBeyondFloat", "FM\t1e39\t-10\n", true},
    {"AngleBeyondFloat", "FM\t1500\t-1e40\n", true},
};

class TextReaderThrowTest : public PositionTest,
                            public ::testing::WithParamInterface<ThrowingCase> {};

// The conversions' exceptions reach the caller; the point keeps its previous value whole.
TEST_P(TextReaderThrowTest, ConversionExceptionPassesThroughAndPointStaysWhole) {
    auto const& c = GetParam();
    switchToText();
    port_->feed(c.input);
    if (c.out_of_range) {
        EXPECT_THROW(beacon_.process(point_), std::out_of_range);
    } else {
        EXPECT_THROW(beacon_.process(point_), std::invalid_argument);
    }
    EXPECT_EQ(point_.distance, kUntouched.distance);
    EXPECT_EQ(point_.angle, kUntouched.angle);
    EXPECT_TRUE(log_.records().empty());
}

INSTANTIATE_TEST_SUITE_P(MasterBeacon, TextReaderThrowTest, ::testing::ValuesIn(kThrowingCases),
                         [](auto const& info) { return info.param.name; });

TEST_F(PositionTest, OverlongLineIsCutAt20AndItsRestIsRejected) {
    switchToText();
    port_->feed(std::string("FM\t1500.000000\t-10.000000\n"));  // 26 characters
    EXPECT_TRUE(beacon_.process(point_));                       // "FM\t1500.000000\t-10.0"
    EXPECT_EQ(point_.distance, 1.50000012f);
    EXPECT_EQ(point_.angle, -0.174532920f);
    point_ = kUntouched;
    EXPECT_FALSE(beacon_.process(point_));  // "00000"
    EXPECT_EQ(point_.distance, kUntouched.distance);
    port_->feed(std::string("FM\t2000\t5\n"));
    EXPECT_TRUE(beacon_.process(point_));  // the reader carries on with the next line
    EXPECT_EQ(point_.distance, 2000.0f * 0.001f);
}

TEST_F(PositionTest, TextLinesReadAsBinaryFramesAreAllRejected) {
    for (int i = 0; i < 4; ++i) {
        port_->feed(std::string("FM\t1500\t-10\n"));
    }
    // 44 bytes: frames start at offsets 0, 6, 12 ...; the one at 0 passes the header and fails
    // the CRC (0xBB computed, 0x30 received), the others fail the header.
    std::vector<bool> results;
    results.reserve(8);
    for (int i = 0; i < 8; ++i) {
        results.push_back(beacon_.process(point_));
    }
    EXPECT_EQ(results, std::vector<bool>(8, false));
    EXPECT_EQ(point_.distance, kUntouched.distance);
    auto const errors = log_.texts(Level::err);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front(), "CRC incorrect!");
}

TEST_F(PositionTest, ReaderFollowsTheAcknowledgedMode) {
    port_->feed(Bytes{0x46, 0x4D, 0x05, 0xDC, 0xF6, 0xAC});
    EXPECT_TRUE(beacon_.process(point_));
    switchToText();
    port_->feed(std::string("FM\t2500\t30\n"));
    EXPECT_TRUE(beacon_.process(point_));
    EXPECT_EQ(point_.distance, 2500.0f * 0.001f);
    port_->feed(Bytes{0x00, 0x01, 0x00, 0x15});
    ASSERT_TRUE(beacon_.printoutModeBin());
    port_->feed(Bytes{0x46, 0x4D, 0x00, 0x00, 0x7F, 0x9C});
    EXPECT_TRUE(beacon_.process(point_));
    EXPECT_EQ(point_.angle, 2.21656823f);
}

TEST_F(PositionTest, BinaryReaderRealignsAfterAStrayByte) {
    port_->feed(Bytes{0x00, 0x46, 0x4D, 0x05, 0xDC, 0xF6, 0xAC});
    EXPECT_FALSE(beacon_.process(point_));  // 00 46 4D 05 DC F6: the frame starts at 46 4D
    EXPECT_EQ(port_->pendingInput(), 1U);
    EXPECT_TRUE(beacon_.process(point_));  // reads only the one byte the frame lacks
    EXPECT_EQ(point_.distance, 1.50000012f);
    EXPECT_EQ(point_.angle, -0.174532920f);
    EXPECT_EQ(log_.texts(Level::err),
              std::vector<std::string>{"Incorrect frame! Bytes read: 6, header: 0x0, 0x46"});
    EXPECT_EQ(log_.texts(Level::warn),
              std::vector<std::string>{"Binary frames realigned, bytes skipped: 1"});
}

// Each realignment reports what it cost, not what all of them cost so far.
TEST_F(PositionTest, ASecondRealignmentCountsItsOwnSkippedBytes) {
    port_->feed(Bytes{0x00, 0x46, 0x4D, 0x05, 0xDC, 0xF6, 0xAC});
    EXPECT_FALSE(beacon_.process(point_));
    EXPECT_TRUE(beacon_.process(point_));
    port_->feed(Bytes{0x00, 0x00, 0x46, 0x4D, 0x00, 0x00, 0x7F, 0x9C});
    EXPECT_FALSE(beacon_.process(point_));  // 00 00 46 4D 00 00: the frame starts at 46 4D
    EXPECT_TRUE(beacon_.process(point_));
    EXPECT_EQ(point_.angle, 2.21656823f);
    EXPECT_EQ(log_.texts(Level::warn),
              (std::vector<std::string>{"Binary frames realigned, bytes skipped: 1",
                                        "Binary frames realigned, bytes skipped: 2"}));
    EXPECT_EQ(beacon_.skippedBytes(), 3U);
}

TEST_F(PositionTest, LoneHeaderByteAtTheEndOfAReadStartsTheNextFrame) {
    // A read that starts five bytes into a frame ends on the 46 of the next one.
    port_->feed(Bytes{0xAC, 0x46, 0x4D, 0x05, 0xDC, 0xF6, 0xAC, 0x46, 0x4D, 0x00, 0x00, 0x7F});
    port_->feed(Bytes{0x9C});
    EXPECT_FALSE(beacon_.process(point_));  // AC 46 4D 05 DC F6
    EXPECT_TRUE(beacon_.process(point_));   // + AC
    EXPECT_EQ(point_.distance, 1.50000012f);
    EXPECT_TRUE(beacon_.process(point_));
    EXPECT_EQ(point_.angle, 2.21656823f);
    EXPECT_EQ(port_->pendingInput(), 0U);
}

// The beacon's frame for a position, as it puts it on the line.
Bytes frameOf(uint16_t mm, int8_t degrees) {
    Bytes frame{0x46, 0x4D, static_cast<uint8_t>(mm >> 8), static_cast<uint8_t>(mm & 0xFF),
                static_cast<uint8_t>(degrees)};
    frame.push_back(crc::crc8(frame.data(), frame.size()));
    return frame;
}

struct Report {
    uint16_t mm;
    int8_t degrees;
};

// Distinct reports, so that each point read names the report it came from.
std::vector<Report> streamReports() {
    std::vector<Report> reports;
    reports.reserve(8);
    for (int i = 0; i < 8; ++i) {
        reports.push_back({static_cast<uint16_t>(1500 + 37 * i), static_cast<int8_t>(3 * i - 10)});
    }
    return reports;
}

enum class Slip { Dropped, Inserted, InsertedHeaderByte, Corrupted, CorruptedToHeaderByte, Joined };

struct SlipCase {
    std::string name;
    Slip slip;
    std::size_t offset;  // in the damaged frame (Joined: where the reading begins in frame 0)
};

void PrintTo(SlipCase const& c, std::ostream* os) {
    *os << c.name;
}

constexpr std::size_t kDamagedFrame = 3;

std::vector<SlipCase> slipCases() {
    std::vector<SlipCase> cases;
    std::pair<Slip, char const*> const kinds[] = {
        {Slip::Dropped, "Dropped"},
        {Slip::Inserted, "Inserted"},
        {Slip::InsertedHeaderByte, "InsertedHeaderByte"},
        {Slip::Corrupted, "Corrupted"},
        {Slip::CorruptedToHeaderByte, "CorruptedToHeaderByte"},
    };
    for (auto const& [slip, name] : kinds) {
        for (std::size_t offset = 0; offset < 6; ++offset) {
            cases.push_back(
                {std::string(name) + "AtOffset" + std::to_string(offset), slip, offset});
        }
    }
    for (std::size_t offset = 1; offset < 6; ++offset) {
        cases.push_back({"JoinedAtOffset" + std::to_string(offset), Slip::Joined, offset});
    }
    return cases;
}

class SlippedStreamTest : public PositionTest, public ::testing::WithParamInterface<SlipCase> {};

// One byte too few, too many or wrong in a continuous stream, or a stream joined mid-frame: at most
// two reports are lost, every other one arrives exact and in order, and the log holds at most the
// errors of two failed frames and one warning for the realignment.
TEST_P(SlippedStreamTest, LosesAtMostTwoReports) {
    auto const& c = GetParam();
    auto const reports = streamReports();
    Bytes stream;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        Bytes frame = frameOf(reports[i].mm, reports[i].degrees);
        if (c.slip == Slip::Joined && i == 0) {
            frame.erase(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(c.offset));
        } else if (i == kDamagedFrame) {
            auto const at = frame.begin() + static_cast<std::ptrdiff_t>(c.offset);
            switch (c.slip) {
                case Slip::Dropped:
                    frame.erase(at);
                    break;
                case Slip::Inserted:
                    frame.insert(at, 0x00);
                    break;
                case Slip::InsertedHeaderByte:
                    frame.insert(at, 0x46);
                    break;
                case Slip::Corrupted:
                    *at ^= 0x55;
                    break;
                case Slip::CorruptedToHeaderByte:
                    *at = *at == 0x46 ? 0x4D : 0x46;
                    break;
                case Slip::Joined:
                    break;
            }
        }
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    port_->feed(stream);

    std::vector<std::size_t> received;  // indices of the reports read
    for (int call = 0; call < 40 && port_->pendingInput() > 0; ++call) {
        if (!beacon_.process(point_)) {
            continue;
        }
        auto const same = [&](Report const& r) {
            return point_.distance == static_cast<float>(r.mm) * 0.001f &&
                   point_.angle == static_cast<float>(r.degrees) * 0.0174532924f;
        };
        auto const found = std::find_if(reports.begin(), reports.end(), same);
        ASSERT_NE(found, reports.end()) << "a report that was never sent";
        received.push_back(static_cast<std::size_t>(found - reports.begin()));
    }
    EXPECT_EQ(port_->pendingInput(), 0U);

    std::size_t const first_lost = c.slip == Slip::Joined ? 0 : kDamagedFrame;
    std::vector<std::size_t> expected;  // every report outside the two that may be lost
    for (std::size_t i = 0; i < reports.size(); ++i) {
        if (i != first_lost && i != first_lost + 1) {
            expected.push_back(i);
        }
    }
    std::vector<std::size_t> kept;  // the reads that are not one of the two
    std::copy_if(received.begin(), received.end(), std::back_inserter(kept),
                 [&](std::size_t i) { return i != first_lost && i != first_lost + 1; });
    EXPECT_EQ(kept, expected);
    EXPECT_TRUE(std::is_sorted(received.begin(), received.end()));
    EXPECT_EQ(std::adjacent_find(received.begin(), received.end()), received.end());
    EXPECT_LE(log_.texts(Level::err).size(), 2U);
    EXPECT_LE(log_.texts(Level::warn).size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(MasterBeacon, SlippedStreamTest, ::testing::ValuesIn(slipCases()),
                         [](auto const& info) { return info.param.name; });

TEST_F(PositionTest, DamagedFramesInStepEachLogTheirError) {
    Bytes stream;
    for (int i = 0; i < 3; ++i) {
        Bytes frame = frameOf(1500, -10);
        frame[5] = 0x46;  // a CRC byte that looks like the start of the next frame
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    port_->feed(stream);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(beacon_.process(point_));
    }
    EXPECT_EQ(log_.texts(Level::err), std::vector<std::string>(3, "CRC incorrect!"));
    EXPECT_TRUE(log_.texts(Level::warn).empty());
    port_->feed(frameOf(1500, -10));
    EXPECT_TRUE(beacon_.process(point_));
}

TEST_F(PositionTest, ModeCommandStartsTheFrameSearchAfresh) {
    port_->feed(Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x46});  // ends on a lone 46
    EXPECT_FALSE(beacon_.process(point_));
    port_->feed(Bytes{0x00, 0x01, 0x00, 0x15});
    ASSERT_TRUE(beacon_.printoutModeBin());
    port_->feed(frameOf(1500, -10));
    EXPECT_TRUE(beacon_.process(point_));  // a whole frame, not the old 46 and five new bytes
    EXPECT_EQ(point_.distance, 1.50000012f);
}

}  // namespace
}  // namespace velmora
