// Position reports of the master beacon: binary frames and text lines, on a scripted port.

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tandry/TandryMasterBeacon.h>
#include <tests/support/FakeSerial.h>
#include <tests/support/LogCapture.h>

namespace velmora {
namespace {

using testing::Bytes;
using testing::FakeSerial;
using testing::LogCapture;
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

TEST_F(PositionTest, BinaryReaderKeepsTheFrameStepWithoutResynchronising) {
    // A stray byte shifts every following frame; reads fail until a short read ends the run.
    port_->feed(Bytes{0x00, 0x46, 0x4D, 0x05, 0xDC, 0xF6, 0xAC});
    EXPECT_FALSE(beacon_.process(point_));  // 00 46 4D 05 DC F6
    EXPECT_FALSE(beacon_.process(point_));  // AC: short read
    port_->feed(Bytes{0x46, 0x4D, 0x05, 0xDC, 0xF6, 0xAC});
    EXPECT_TRUE(beacon_.process(point_));
    EXPECT_EQ(point_.distance, 1.50000012f);
}

}  // namespace
}  // namespace velmora
