// Tracker lines: field splitting, validation and conversion, one line per readTrackerStream.

#include <cstdint>
#include <optional>

#include <ostream>

#include <gtest/gtest.h>

#include <tests/anchornet/RtlsDeviceFixture.h>

namespace velmora::tests {
namespace {

using spdlog::level::debug;
using spdlog::level::err;
using Message = RtlsDevice::tracker_msg_t;
using Anchor = RtlsDevice::anchor_data_t;

// Builds the expected message of a table entry in one expression. The caller states whether the
// position is valid, as coordinates of 0 alone do not tell.
Message message(int32_t first, std::vector<Anchor> anchors, std::array<int32_t, 3> position,
                bool valid) {
    Message m;
    m.first_value = first;
    m.anchors = std::move(anchors);
    m.position = position;
    m.position_valid = valid;
    return m;
}

// Compares field by field, so a failure names the part that differs.
void expectSame(Message const& got, Message const& want) {
    EXPECT_EQ(got.first_value, want.first_value);
    EXPECT_EQ(got.position, want.position);
    EXPECT_EQ(got.position_valid, want.position_valid);
    // Fatal, because the loop indexes both lists by the length of the wanted one.
    ASSERT_EQ(got.anchors.size(), want.anchors.size());
    for (std::size_t i = 0; i < want.anchors.size(); ++i) {
        auto const& g = got.anchors[i];
        auto const& w = want.anchors[i];
        // Comparing tuples reports all six values of an anchor in one failure, and the index added
        // below tells which anchor it was.
        EXPECT_EQ(std::make_tuple(g.number, g.label, g.value_1, g.value_2, g.value_3, g.value_4),
                  std::make_tuple(w.number, w.label, w.value_1, w.value_2, w.value_3, w.value_4))
            << "anchor " << i;
    }
}

struct LineCase {
    // Also becomes the suffix of the test's name, so it must be unique in the table and made of
    // letters and digits.
    char const* name;
    std::string line;  // without its line feed
    // Empty when the line must be refused, in which case the test expects the error message and no
    // delivery.
    std::optional<Message> expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(LineCase const& c, std::ostream* os) {
    *os << c.name;
}

class TrackerLineTest : public RtlsDeviceTest, public ::testing::WithParamInterface<LineCase> {
protected:
    // Needs no lock, unlike the collectors of the stream thread tests: readTrackerStream() is
    // called directly, so the callback runs on the test's own thread.
    std::vector<Message> delivered;
    // Does not call makeTracker(). A single readTrackerStream() works without the tracker role
    // that startReadingStream() insists on.
    void SetUp() override {
        device->registerOnDistanceDataCaptureCallback(
            [this](Message const& m) { delivered.push_back(m); });
    }
};

TEST_P(TrackerLineTest, DeliversOnlyValidFrames) {
    auto const& c = GetParam();
    port->feed(c.line + "\n");
    device->readTrackerStream();
    if (c.expected) {
        ASSERT_EQ(delivered.size(), 1u);
        expectSame(delivered.front(), *c.expected);
        EXPECT_TRUE(log.texts(err).empty());
    } else {
        EXPECT_TRUE(delivered.empty());
        EXPECT_EQ(log.texts(err), std::vector<std::string>{"Invalid frame of tracker output!"});
    }
    // The line must be used up whether it was accepted or refused, or its rest would be taken for
    // the next frame.
    EXPECT_EQ(port->pendingInput(), 0u);
}

// A frame with the highest accepted number of groups: 1 first field, 4 groups of 6 and 3
// coordinates, 28 fields in all. Cases below append to it to reach 29 and 34 fields.
std::string const kFourGroups = "7,D0,1,1,1,1,1,D1,2,2,2,2,2,D2,3,3,3,3,3,D3,4,4,4,4,4,10,20,30";

// Accepted lines have 1 + 6n + 3 fields with n from 0 to 4, that is 4, 10, 16, 22 or 28. Five
// groups would make 34 and are refused. One "N/A" gives that coordinate the value 0 and marks the
// whole position invalid, while the others keep their numbers. An anchor number is the character
// after D minus '0', so "DA" gives 65 - 48 = 17. Labels are read as hex and keep their low 16
// bits: "12345" becomes 0x2345 and "-1" becomes 0xFFFF.
INSTANTIATE_TEST_SUITE_P(
    Lines, TrackerLineTest,
    ::testing::Values(
        LineCase{"PositionOnly", "5,100,200,300", message(5, {}, {100, 200, 300}, true)},
        LineCase{"PositionNotAvailable", "5,N/A,N/A,N/A", message(5, {}, {0, 0, 0}, false)},
        LineCase{
            "WorkedExample", "12,D1,A01,1520,100,200,300,D2,A02,2210,400,-500,600,750,-80,N/A",
            message(12,
                    {Anchor{1, 0xA01, 1520, 100, 200, 300}, Anchor{2, 0xA02, 2210, 400, -500, 600}},
                    {750, -80, 0}, false)},
        LineCase{"FourGroups", kFourGroups,
                 message(7,
                         {Anchor{0, 1, 1, 1, 1, 1}, Anchor{1, 2, 2, 2, 2, 2},
                          Anchor{2, 3, 3, 3, 3, 3}, Anchor{3, 4, 4, 4, 4, 4}},
                         {10, 20, 30}, true)},
        LineCase{"FiveGroupsTooMany",
                 "7,D0,1,1,1,1,1,D1,2,2,2,2,2,D2,3,3,3,3,3,D3,4,4,4,4,4,"
                 "D4,5,5,5,5,5,10,20,30",
                 std::nullopt},
        LineCase{"TrailingCommaAddsNoField", "5,100,200,300,",
                 message(5, {}, {100, 200, 300}, true)},
        LineCase{"LeadingCommaAddsAField", ",5,100,200,300", std::nullopt},
        LineCase{"CutAtNul", std::string("5,100,200,300\0,1,2", 18),
                 message(5, {}, {100, 200, 300}, true)},
        LineCase{"OnlyTheDigitAfterDCounts", "5,D12,B,1,2,3,4,7,8,9",
                 message(5, {Anchor{1, 0xB, 1, 2, 3, 4}}, {7, 8, 9}, true)},
        LineCase{"LetterAfterD", "5,DA,B,1,2,3,4,7,8,9",
                 message(5, {Anchor{17, 0xB, 1, 2, 3, 4}}, {7, 8, 9}, true)},
        LineCase{"LabelNotHexIsZero", "5,D1,zz,1,2,3,4,7,8,9",
                 message(5, {Anchor{1, 0, 1, 2, 3, 4}}, {7, 8, 9}, true)},
        LineCase{"CarriageReturnAfterNotAvailable", "5,100,200,N/A\r",
                 message(5, {}, {100, 200, 0}, false)},
        LineCase{"OnlyOneCarriageReturnIsRemoved", "5,100,200,N/A\r\r", std::nullopt},
        LineCase{"CarriageReturnAfterNumber", "5,100,200,300\r",
                 message(5, {}, {100, 200, 300}, true)},
        LineCase{"BlankBeforeNumber", "5,100,200, 300", message(5, {}, {100, 200, 300}, true)},
        LineCase{"BlankBeforeNotAvailable", "5,100,200, N/A", std::nullopt},
        LineCase{"TenFieldsWithoutGroups", "5,1,2,3,4,5,6,7,8,9", message(5, {}, {1, 2, 3}, true)},
        LineCase{"GroupWherePositionStarts", "5,D1,2,3", std::nullopt},
        LineCase{"FirstFieldNotANumber", "x,1,2,3", std::nullopt},
        LineCase{"PositionOutsideInt32", "5,1,2,99999999999", std::nullopt},
        LineCase{"GroupValueNotANumber", "5,D1,A,1,x,3,4,7,8,9", std::nullopt},
        LineCase{"EmptyFieldWhereAGroupIsLookedFor", "5,,2,3", std::nullopt},
        LineCase{"LetterDAlone", "5,D,1,2,3,4,7,8,9,0", std::nullopt},
        LineCase{"FiveFields", "5,1,2,3,4", std::nullopt},
        // Counts between and beyond the accepted ones, every field a number: only the count
        // can refuse them.
        LineCase{"ElevenFieldsOneGroupAndOneMore", "5,D1,A,1,2,3,4,7,8,9,10", std::nullopt},
        LineCase{"TwentyNineFieldsFourGroupsAndOneMore", kFourGroups + ",40", std::nullopt},
        LineCase{"ThirtyFourFieldsFourGroupsAndSixMore", kFourGroups + ",40,50,60,70,80,90",
                 std::nullopt},
        LineCase{"ThirtyFourNumbers",
                 "5,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,"
                 "29,30,31,32,33",
                 std::nullopt},
        // Numbers as the stream writes them are read directly, others the long way: both must
        // agree with the device's conversion rules at the edges.
        LineCase{"PlusSignAndLeadingZeros", "+5,0007,-0,-12", message(5, {}, {7, 0, -12}, true)},
        LineCase{"MinusAlone", "5,1,2,-", std::nullopt},
        LineCase{"NineAndTenDigits", "5,999999999,-999999999,2147483647",
                 message(5, {}, {999999999, -999999999, 2147483647}, true)},
        LineCase{"SmallestInt32", "5,1,2,-2147483648", message(5, {}, {1, 2, INT32_MIN}, true)},
        LineCase{"JustOutsideInt32", "5,1,2,2147483648", std::nullopt},
        LineCase{"TrailingTextAfterDigits", "5,12abc,2,3", message(5, {}, {12, 2, 3}, true)},
        LineCase{"LabelsBeyondFourDigitsPrefixAndSign",
                 "5,D1,0x1F,1,2,3,4,D2,12345,1,2,3,4,D3,-1,1,2,3,4,D4,fFfF,1,2,3,4,7,8,9",
                 message(5,
                         {Anchor{1, 0x1F, 1, 2, 3, 4}, Anchor{2, 0x2345, 1, 2, 3, 4},
                          Anchor{3, 0xFFFF, 1, 2, 3, 4}, Anchor{4, 0xFFFF, 1, 2, 3, 4}},
                         {7, 8, 9}, true)},
        LineCase{"LabelWithTextAfterDigits", "5,D1,a0g,1,2,3,4,7,8,9",
                 message(5, {Anchor{1, 0xA0, 1, 2, 3, 4}}, {7, 8, 9}, true)},
        LineCase{"Garbage", "\x01\xff\xfe", std::nullopt}, LineCase{"EmptyLine", "", std::nullopt}),
    [](auto const& info) { return std::string(info.param.name); });

// Holds no expected message, because the test takes the frame read with a plain line feed as the
// reference for the other.
struct CrLfCase {
    char const* name;
    std::string line;  // without its line end
};

void PrintTo(CrLfCase const& c, std::ostream* os) {
    *os << c.name;
}

class CrLfTrackerLineTest : public RtlsDeviceTest,
                            public ::testing::WithParamInterface<CrLfCase> {};

// A device that ends its lines with CR LF gives the same frames as one that ends them with LF.
TEST_P(CrLfTrackerLineTest, SameFrameAsWithLineFeedAlone) {
    // Fed twice below, once with each line end, and read by two calls, one per line.
    std::string const& line = GetParam().line;
    std::vector<Message> delivered;
    device->registerOnDistanceDataCaptureCallback(
        [&](Message const& m) { delivered.push_back(m); });
    // Clears what the fixture and the registration may have logged, since the complete list of
    // debug messages is compared further down.
    log.reset();
    port->feed(line + "\n" + line + "\r\n");
    device->readTrackerStream();
    device->readTrackerStream();
    // Checked first because both entries are indexed next. It also catches two refused lines,
    // which would otherwise leave nothing to compare.
    ASSERT_EQ(delivered.size(), 2u);
    expectSame(delivered[1], delivered[0]);
    // Both messages must show the line without its carriage return, so the return is removed
    // before logging and not just during conversion.
    EXPECT_EQ(log.texts(debug), std::vector<std::string>(2, "Tracker output: " + line));
    EXPECT_TRUE(log.texts(err).empty());
}

// The "N/A" cases matter most here: a number may be followed by other text, but "N/A" has to match
// exactly, so a carriage return left on it would make the frame invalid.
INSTANTIATE_TEST_SUITE_P(
    Lines, CrLfTrackerLineTest,
    ::testing::Values(CrLfCase{"Long",
                               "12,D1,A01,1520,100,200,300,D2,A02,2210,400,-500,600,750,-80,900"},
                      CrLfCase{"LongNotAvailable",
                               "12,D1,A01,1520,100,200,300,D2,A02,2210,400,-500,600,750,-80,N/A"},
                      CrLfCase{"Short", "5,100,200,300"},
                      CrLfCase{"ShortNotAvailable", "5,N/A,N/A,N/A"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(RtlsDeviceTest, TimeOutIsAnInvalidFrameWithAnEmptyDebugLine) {
    // Nothing was fed, so the read ends without a line. It is handled like an empty one and logged
    // with nothing after the prefix.
    device->readTrackerStream();
    EXPECT_EQ(log.texts(spdlog::level::debug).back(), "Tracker output: ");
    EXPECT_EQ(log.texts(err), std::vector<std::string>{"Invalid frame of tracker output!"});
}

TEST_F(RtlsDeviceTest, WithoutCallbackValidFramesOnlyLog) {
    // No callback is registered in this test. The line is still parsed and logged, and the missing
    // receiver is not an error.
    port->feed(std::string("5,100,200,300\n"));
    device->readTrackerStream();
    EXPECT_EQ(log.texts(debug).back(), "Tracker output: 5,100,200,300");
    EXPECT_TRUE(log.texts(err).empty());
}

TEST_F(RtlsDeviceTest, OverlongLineIsCutIntoPiecesThatFailAlone) {
    // The long line makes pieces of 65536 and 70000 - 65536 = 4464 bytes, each a single field and
    // so no frame. The short line behind it must come through untouched.
    port->feed(std::string(70000, '1') + "\n5,1,2,3\n");
    int frames = 0;
    device->registerOnDistanceDataCaptureCallback([&](Message const&) { ++frames; });
    device->readTrackerStream();  // the first 65536 bytes
    device->readTrackerStream();  // the rest of the long line
    device->readTrackerStream();
    // Only "5,1,2,3" is a frame. A count of 0 would mean that the remains of the long line had
    // spoiled the one after it.
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(log.count(err, "Invalid frame of tracker output!"), 2u);
    // The pieces, exactly: a line is cut after 65536 bytes, not one byte later or sooner.
    std::vector<std::string> const expected = {"Tracker output: " + std::string(65536, '1'),
                                               "Tracker output: " + std::string(70000 - 65536, '1'),
                                               "Tracker output: 5,1,2,3"};
    std::vector<std::string> lines;
    for (auto const& text : log.texts(debug)) {
        // rfind() with position 0 tests only the start of the text, so this keeps the messages
        // that begin with the prefix and drops other debug output.
        if (text.rfind("Tracker output: ", 0) == 0) {
            lines.push_back(text);
        }
    }
    // Fatal, as the loop below indexes both lists together.
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The length is compared on its own first, so a cut in the wrong place is reported as two
        // short numbers.
        EXPECT_EQ(lines[i].size(), expected[i].size()) << "piece " << i;
        // Written as a plain condition because EXPECT_EQ would print both texts on failure, up to
        // 65536 digits each.
        EXPECT_TRUE(lines[i] == expected[i]) << "piece " << i;
    }
}

// One text and the fields it must give when split at commas.
struct SplitCase {
    std::string text;
    std::vector<std::string> fields;
};

// The quotes keep the empty text visible in test listings.
void PrintTo(SplitCase const& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class SplitStringTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitStringTest, FieldsAsTheStreamTakesThem) {
    // splitString() is called on the class and not on a device, so this test needs neither a port
    // nor the device fixture.
    EXPECT_EQ(RtlsDevice::splitString(GetParam().text, ','), GetParam().fields);
}

// A comma ends a field, and text after the last comma counts only if there is some. So "a,b,"
// gives two fields like "a,b", "," gives one empty field and ",," gives two, while the empty text
// gives none. Tracker lines rely on this: "5,100,200,300," still has four fields, but a leading
// comma adds an empty one and spoils the count.
INSTANTIATE_TEST_SUITE_P(Texts, SplitStringTest,
                         ::testing::Values(SplitCase{"", {}}, SplitCase{",", {""}},
                                           SplitCase{"a,b", {"a", "b"}},
                                           SplitCase{"a,,b", {"a", "", "b"}},
                                           SplitCase{"a,b,", {"a", "b"}},
                                           SplitCase{",a", {"", "a"}}, SplitCase{",,", {"", ""}}));

}  // namespace
}  // namespace velmora::tests
