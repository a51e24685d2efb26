/*
 * Checks how a line description turns into a termios, without opening a device. Tests start from
 * one plain 8N1 line, change the fields under test and compare the flag bits or control characters
 * that result. The speed code is an argument of its own, so tests that don't look at the speed
 * pass B9600 while the line still says 115200. Parameterised suites cover the sizes, parities and
 * flow controls, including enum values that have no name.
 */
#include <portlink/detail/TerminalSettings.h>

#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace {

using velmora::portlink::ISerial;
using velmora::portlink::makeTerminalSettings;
using velmora::portlink::speedCode;
using velmora::portlink::TerminalLine;

// The values are positional and must stay in the order of TerminalLine's members. Each caller gets
// its own copy, so changing a field in one test can't affect another.
TerminalLine defaults() {
    return {115200,
            ISerial::PARITY_NONE,
            ISerial::EIGHT_BITS,
            ISerial::STOPBITS_ONE,
            ISerial::FLOWCONTROL_NONE,
            true};
}

TEST(TerminalSettings, RateTable) {
    EXPECT_EQ(speedCode(9600), B9600);
    EXPECT_EQ(speedCode(19200), B19200);
    EXPECT_EQ(speedCode(38400), B38400);
    EXPECT_EQ(speedCode(57600), B57600);
    EXPECT_EQ(speedCode(115200), B115200);
    // Rates outside the table give an empty optional, even common ones such as 4800. 115201 shows
    // that a near miss isn't rounded to 115200.
    for (uint32_t rate : {0U, 4800U, 230400U, 115201U}) {
        EXPECT_FALSE(speedCode(rate).has_value()) << rate;
    }
}

TEST(TerminalSettings, RawLineWithReceiverOn) {
    termios const tio = makeTerminalSettings(defaults(), B115200);
    EXPECT_EQ(tio.c_iflag, static_cast<tcflag_t>(IGNPAR));
    EXPECT_EQ(tio.c_oflag, 0U);
    EXPECT_EQ(tio.c_lflag, 0U);
    // Comparing the whole word also catches stray parity, stop or flow bits. CLOCAL ignores the
    // modem control lines, and without CREAD no input would be received.
    EXPECT_EQ(tio.c_cflag, static_cast<tcflag_t>(B115200 | CS8 | CLOCAL | CREAD));
    EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B115200));
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B115200));
    // VTIME counts tenths of a second, so 5 is half a second. With VMIN at 1 that timer starts
    // only after the first byte, so a blocking read waits for one byte however long it takes.
    EXPECT_EQ(tio.c_cc[VTIME], 5);
    EXPECT_EQ(tio.c_cc[VMIN], 1);
    for (int i = 0; i < NCCS; ++i) {
        if (i != VTIME && i != VMIN) {
            EXPECT_EQ(tio.c_cc[i], 0) << "control character " << i;
        }
    }
}

TEST(TerminalSettings, VminFollowsTimedReading) {
    auto line = defaults();
    line.timeout_enabled = false;
    // Clearing timeout_enabled takes VMIN from 1 to 0, which lets a read return with no byte at
    // all.
    EXPECT_EQ(makeTerminalSettings(line, B9600).c_cc[VMIN], 0);
}

struct SizeCase {
    ISerial::bytesize_t size;
    tcflag_t flag;
};

class CharacterSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(CharacterSize, Flag) {
    auto line = defaults();
    line.bytesize = GetParam().size;
    // The size is a field of several bits, so it is masked with CSIZE and compared whole; testing
    // single bits could not tell CS8 from CS7.
    EXPECT_EQ(makeTerminalSettings(line, B9600).c_cflag & CSIZE, GetParam().flag);
}

// 42 matches no enumerator and ends up as CS5.
INSTANTIATE_TEST_SUITE_P(Sizes, CharacterSize,
                         ::testing::Values(SizeCase{ISerial::FIVE_BITS, CS5},
                                           SizeCase{ISerial::SIX_BITS, CS6},
                                           SizeCase{ISerial::SEVEN_BITS, CS7},
                                           SizeCase{ISerial::EIGHT_BITS, CS8},
                                           SizeCase{static_cast<ISerial::bytesize_t>(42), CS5}));

struct ParityCase {
    ISerial::parity_t parity;
    tcflag_t flags;
};

class ParityBits : public ::testing::TestWithParam<ParityCase> {};

TEST_P(ParityBits, Flags) {
    auto line = defaults();
    line.parity = GetParam().parity;
    // CMSPAR makes the parity bit constant: with PARODD it is always 1 (mark), without it always 0
    // (space). All three bits are compared, so a leftover PARODD would fail the even case.
    EXPECT_EQ(makeTerminalSettings(line, B9600).c_cflag & (PARENB | PARODD | CMSPAR),
              GetParam().flags);
}

// The unnamed value 9 gives no parity bits, the same as PARITY_NONE.
INSTANTIATE_TEST_SUITE_P(Parities, ParityBits,
                         ::testing::Values(ParityCase{ISerial::PARITY_NONE, 0},
                                           ParityCase{ISerial::PARITY_ODD, PARENB | PARODD},
                                           ParityCase{ISerial::PARITY_EVEN, PARENB},
                                           ParityCase{ISerial::PARITY_MARK,
                                                      PARENB | PARODD | CMSPAR},
                                           ParityCase{ISerial::PARITY_SPACE, PARENB | CMSPAR},
                                           ParityCase{static_cast<ISerial::parity_t>(9), 0}));

TEST(TerminalSettings, StopBitsAndFlowControl) {
    auto line = defaults();
    line.stopbits = ISerial::STOPBITS_TWO;
    line.flowcontrol = ISerial::FLOWCONTROL_HARDWARE;
    termios tio = makeTerminalSettings(line, B9600);
    EXPECT_TRUE(tio.c_cflag & CSTOPB);
    EXPECT_TRUE(tio.c_cflag & CRTSCTS);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0U);

    // Both fields go back on the same line object, so the second termios must show the two c_cflag
    // bits cleared again.
    line.stopbits = ISerial::STOPBITS_ONE;
    line.flowcontrol = ISerial::FLOWCONTROL_SOFTWARE;
    tio = makeTerminalSettings(line, B9600);
    EXPECT_FALSE(tio.c_cflag & CSTOPB);
    EXPECT_FALSE(tio.c_cflag & CRTSCTS);
    EXPECT_EQ(tio.c_iflag, static_cast<tcflag_t>(IGNPAR | IXON | IXOFF));
    // Software flow control works only with its start and stop characters (0 disables them).
    EXPECT_EQ(tio.c_cc[VSTART], 0x11);
    EXPECT_EQ(tio.c_cc[VSTOP], 0x13);
}

// The name becomes the end of the test's name, so it must be unique and hold only letters, digits
// or underscores.
struct FlowCase {
    std::string name;
    ISerial::flowcontrol_t flow;
    cc_t start;
    cc_t stop;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in FlowCase's namespace;
// otherwise a failure prints the struct as raw bytes.
void PrintTo(FlowCase const& c, std::ostream* os) {
    *os << c.name;
}

class FlowControlCharacters : public ::testing::TestWithParam<FlowCase> {};

// Only software flow control has control characters besides VTIME and VMIN: DC1 and DC3.
TEST_P(FlowControlCharacters, StartAndStopAndNothingElse) {
    auto line = defaults();
    line.flowcontrol = GetParam().flow;
    termios const tio = makeTerminalSettings(line, B115200);
    EXPECT_EQ(tio.c_cc[VSTART], GetParam().start);
    EXPECT_EQ(tio.c_cc[VSTOP], GetParam().stop);
    for (int i = 0; i < NCCS; ++i) {
        if (i != VTIME && i != VMIN && i != VSTART && i != VSTOP) {
            EXPECT_EQ(tio.c_cc[i], 0) << "control character " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Flows, FlowControlCharacters,
    ::testing::Values(FlowCase{"None", ISerial::FLOWCONTROL_NONE, 0, 0},
                      FlowCase{"Software", ISerial::FLOWCONTROL_SOFTWARE, 0x11, 0x13},
                      FlowCase{"Hardware", ISerial::FLOWCONTROL_HARDWARE, 0, 0}),
    [](auto const& info) { return info.param.name; });

}  // namespace
