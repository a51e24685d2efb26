/*
 * Checks how pacing cuts output into chunks and how long the bytes occupy the line. Each table row
 * gives a mode, a baud rate and a byte count with the expected limit and time, and one
 * parameterised test builds the pacing from the row and compares both. A separate test covers
 * reading the mode from text.
 */
#include <devsim/LinePacing.h>

#include <ostream>

#include <gtest/gtest.h>

namespace velmora::devsim {
namespace {

using std::chrono::nanoseconds;

struct PacingCase {
    char const* name;
    LinePacing::Mode mode;
    unsigned baud;
    std::size_t bytes;
    std::size_t chunk_limit;
    nanoseconds line_time;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(PacingCase const& c, std::ostream* os) {
    *os << c.name;
}

class LinePacingTest : public ::testing::TestWithParam<PacingCase> {};

TEST_P(LinePacingTest, ChunkAndLineTime) {
    auto const& c = GetParam();
    LinePacing const pacing{c.mode, c.baud};
    EXPECT_EQ(pacing.chunkLimit(), c.chunk_limit);
    EXPECT_EQ(pacing.lineTime(c.bytes), c.line_time);
}

// Times are cut to whole nanoseconds: one byte at 115200 baud is 10 bits, 86805.55 ns, expected as
// 86805. A baud rate of 0 keeps the 16-byte limit but gives no line time.
INSTANTIATE_TEST_SUITE_P(
    Modes, LinePacingTest,
    ::testing::Values(
        // 16 bytes at 115200 baud: 160 bits = 1388888 ns
        PacingCase{"ChunkAt115200", LinePacing::Mode::Chunked, 115200, 16, 16,
                   nanoseconds(1388888)},
        PacingCase{"ByteAt115200", LinePacing::Mode::ByteByByte, 115200, 1, 1, nanoseconds(86805)},
        PacingCase{"ShortChunkAt9600", LinePacing::Mode::Chunked, 9600, 9, 16,
                   nanoseconds(9375000)},
        PacingCase{"Unpaced", LinePacing::Mode::None, 115200, 100,
                   std::numeric_limits<std::size_t>::max(), nanoseconds(0)},
        PacingCase{"NoBaudRate", LinePacing::Mode::Chunked, 0, 16, 16, nanoseconds(0)}),
    [](auto const& info) { return std::string(info.param.name); });

// Matching is case-sensitive, and text that is no mode gives an empty result.
TEST(PacingModeText, KnownAndUnknown) {
    EXPECT_EQ(parsePacingMode("none"), LinePacing::Mode::None);
    EXPECT_EQ(parsePacingMode("chunked"), LinePacing::Mode::Chunked);
    EXPECT_EQ(parsePacingMode("byte"), LinePacing::Mode::ByteByByte);
    EXPECT_FALSE(parsePacingMode("Chunked").has_value());
}

}  // namespace
}  // namespace velmora::devsim
