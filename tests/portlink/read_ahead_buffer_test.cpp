/*
 * Tests a fixed-capacity byte buffer that is filled by a read-like callback and then emptied by
 * plain takes or line by line. The tests fill it through a helper that stands in for the system
 * call, take bytes out and compare both what came out and what stayed behind. A fill replaces the
 * held bytes, so a caller has to drain the buffer before filling it again. The line tests run from
 * a table whose rows give the held bytes, the line so far, the limit and the expected outcome.
 */
#include <portlink/detail/ReadAheadBuffer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using velmora::portlink::ReadAheadBuffer;
using LineEnd = ReadAheadBuffer::LineEnd;

// Fills `buffer` with `text` as a read(2) would, and checks that it took all of it.
void fillWith(ReadAheadBuffer& buffer, std::string const& text) {
    // The callback gets the space to write to and its size, and returns a count as read(2) does.
    // It copies no more than the capacity, so a longer text is cut: ten characters into a buffer
    // of four give 4.
    auto const got = buffer.fill([&](unsigned char* data, std::size_t capacity) -> long {
        std::size_t const count = std::min(capacity, text.size());
        std::copy_n(text.data(), count, data);
        return static_cast<long>(count);
    });
    ASSERT_EQ(got, static_cast<long>(std::min(text.size(), buffer.capacity())));
}

// Asks for up to `length` bytes and shrinks the string to the count really taken, so an empty
// result means the buffer held nothing.
std::string takeAll(ReadAheadBuffer& buffer, std::size_t length) {
    std::string out(length, '\0');
    auto const count = buffer.take(reinterpret_cast<unsigned char*>(out.data()), length);
    out.resize(count);
    return out;
}

TEST(ReadAheadBuffer, TakeHandsOutBytesInOrderAndNoMoreThanHeld) {
    ReadAheadBuffer buffer(16);
    EXPECT_TRUE(buffer.empty());
    fillWith(buffer, "abcdef");
    EXPECT_EQ(buffer.size(), 6U);
    EXPECT_EQ(takeAll(buffer, 2), "ab");
    // Asks for ten with four left: the take is short and does not wait or fail.
    EXPECT_EQ(takeAll(buffer, 10), "cdef");
    EXPECT_EQ(takeAll(buffer, 10), "");
    EXPECT_TRUE(buffer.empty());
}

TEST(ReadAheadBuffer, FillTakesAtMostTheCapacityAndPassesFailuresOn) {
    ReadAheadBuffer buffer(4);
    fillWith(buffer, "0123456789");
    EXPECT_EQ(takeAll(buffer, 10), "0123");

    fillWith(buffer, "xy");
    // The buffer still holds "xy" here, so the check below shows that a failed fill drops old
    // bytes as well.
    auto const failed = buffer.fill([](unsigned char*, std::size_t) -> long { return -1; });
    EXPECT_EQ(failed, -1);
    EXPECT_TRUE(buffer.empty());  // a fill starts from nothing, whatever it returns
    auto const closed = buffer.fill([](unsigned char*, std::size_t) -> long { return 0; });
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(buffer.empty());
}

TEST(ReadAheadBuffer, ClearDropsEverything) {
    ReadAheadBuffer buffer(8);
    fillWith(buffer, "abc");
    buffer.clear();
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(takeAll(buffer, 3), "");
}

struct LineCase {
    char const* name;
    std::string held;
    std::string line_before;  // what an earlier round already collected
    // Limits the whole line, including what line_before brought along: with "ab" collected and a
    // limit of 4, only "cd" is taken from "cdef".
    std::size_t max_length;
    char end;
    LineEnd ended;
    std::string line;
    // What must still be in the buffer afterwards; the end character is in neither line nor rest
    // once it has been consumed.
    std::string rest;
};

class TakeLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(TakeLine, EndsAsReadlineDoes) {
    auto const& c = GetParam();
    ReadAheadBuffer buffer(32);
    fillWith(buffer, c.held);
    std::string line = c.line_before;
    EXPECT_EQ(buffer.takeLine(line, c.max_length, static_cast<unsigned char>(c.end)), c.ended);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(takeAll(buffer, 32), c.rest);
}

// The limit is checked before the end character: "abc\n" with a limit of 3 ends by LengthLimit and
// leaves "\n" behind, while "ab\ncd" ends by EndCharacter. The strings with a NUL inside are built
// with an explicit length, since a plain literal would stop at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, TakeLine,
    ::testing::Values(
        LineCase{"LineAndStartOfNext", "a,b\r\nc,", "", 100, '\n', LineEnd::EndCharacter, "a,b\r",
                 "c,"},
        LineCase{"EmptyLine", "\nx", "", 100, '\n', LineEnd::EndCharacter, "", "x"},
        LineCase{"RunsDry", "abc", "", 100, '\n', LineEnd::NeedMore, "abc", ""},
        LineCase{"ContinuesALine", "def\nz", "abc", 100, '\n', LineEnd::EndCharacter, "abcdef",
                 "z"},
        LineCase{"LimitBeforeTheEnd", "abcde\n", "", 3, '\n', LineEnd::LengthLimit, "abc", "de\n"},
        LineCase{"LimitRightAtTheEnd", "abc\n", "", 3, '\n', LineEnd::LengthLimit, "abc", "\n"},
        LineCase{"LimitAcrossRounds", "cdef", "ab", 4, '\n', LineEnd::LengthLimit, "abcd", "ef"},
        LineCase{"EndFoundWithinTheLimit", "ab\ncd", "", 3, '\n', LineEnd::EndCharacter, "ab",
                 "cd"},
        LineCase{"HighByteAsTheEnd", "\x01\xff\x02", "", 10, '\xff', LineEnd::EndCharacter, "\x01",
                 "\x02"},
        LineCase{"NulIsAnOrdinaryByte", std::string("a\0b\n", 4), "", 10, '\n',
                 LineEnd::EndCharacter, std::string("a\0b", 3), ""},
        LineCase{"NothingHeld", "", "ab", 10, '\n', LineEnd::NeedMore, "ab", ""}),
    [](auto const& info) { return std::string(info.param.name); });

}  // namespace
