// The settings a master beacon's information line names.

#include <gtest/gtest.h>

#include <devices/BeaconInformation.h>

namespace velmora::tests {
namespace {

using devices::parseBeaconInformation;

TEST(BeaconInformation, TheEmulatorsLineNamesEverySetting) {
    auto const info = parseBeaconInformation(
        "MB-EMU fw 1.5.3 span 1200 swap 1 ema 4 out bin rs485 57600/2 id 7\n");
    EXPECT_EQ(info.span, 1200);
    EXPECT_EQ(info.swapped, true);
    EXPECT_EQ(info.ema_window, 4);
    EXPECT_EQ(info.rs485_baud, 57600u);
    EXPECT_EQ(info.rs485_parity, 2);
    EXPECT_EQ(info.rs485_slave_id, 7);
}

// The flags say whether a field is expected to be set, not its value. One rs485 flag stands for
// both baud and parity, because they are taken together or not at all.
struct PartialLine {
    char const* line;
    bool span, swapped, ema, rs485, id;
};

class BeaconInformationPartial : public ::testing::TestWithParam<PartialLine> {};

TEST_P(BeaconInformationPartial, NamesOnlyWhatItSaysRight) {
    auto const& c = GetParam();
    auto const info = parseBeaconInformation(c.line);
    EXPECT_EQ(info.span.has_value(), c.span) << c.line;
    EXPECT_EQ(info.swapped.has_value(), c.swapped) << c.line;
    EXPECT_EQ(info.ema_window.has_value(), c.ema) << c.line;
    EXPECT_EQ(info.rs485_baud.has_value(), c.rs485) << c.line;
    EXPECT_EQ(info.rs485_parity.has_value(), c.rs485) << c.line;
    EXPECT_EQ(info.rs485_slave_id.has_value(), c.id) << c.line;
}

// A bad value costs only its own field. In "span 70000 ema 12" the span does not fit 16 bits and
// stays unset, yet ema is read. "rs485 115200 id 1" has no parity after a slash, so baud is
// dropped too while the id survives. A tab parts words as a space does.
INSTANTIATE_TEST_SUITE_P(
    Lines, BeaconInformationPartial,
    ::testing::Values(PartialLine{"", false, false, false, false, false},
                      PartialLine{"Master beacon v2", false, false, false, false, false},
                      PartialLine{"span 1200", true, false, false, false, false},
                      PartialLine{"span", false, false, false, false, false},
                      PartialLine{"span -5 ema 300 swap 2", false, false, false, false, false},
                      PartialLine{"span 70000 ema 12", false, false, true, false, false},
                      PartialLine{"rs485 115200 id 1", false, false, false, false, true},
                      PartialLine{"rs485 115200/9 swap 0", false, true, false, false, false},
                      PartialLine{"rs485 9600/1\tid 300", false, false, false, true, false}));

}  // namespace
}  // namespace velmora::tests
