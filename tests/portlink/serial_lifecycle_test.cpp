// Construction, settings, opening and closing of Serial on a pseudo-terminal.

#include <termios.h>

#include <cerrno>

#include <functional>
#include <ostream>
#include <string>

#include <tests/portlink/PortFixture.h>

namespace {

using namespace std::chrono_literals;
using spdlog::level::debug;
using spdlog::level::err;
using spdlog::level::warn;
using velmora::portlink::ISerial;
using velmora::portlink::Serial;
using velmora::tests::LogCapture;
using velmora::tests::LogRecord;
using velmora::tests::PortOnPty;
using velmora::tests::PtyPair;

// An empty path is accepted by the constructor and fails in open(). The four expected records are
// the constructor's line, the open error, the destructor's line and the warning from closing a
// port that never opened.
TEST(SerialLifecycle, EmptyPathNamesTheLogAndFailsToOpenWithTheSystemText) {
    LogCapture log;
    {
        // The inner block ends the port's life before the records are read; without it the last
        // two, which come from the destructor, would be absent.
        Serial port("");
        EXPECT_FALSE(port.open());
        EXPECT_FALSE(port.isOpen());
    }
    auto const records = log.records();
    ASSERT_EQ(records.size(), 4U);
    EXPECT_EQ(records[0].logger, "Serial()");
    EXPECT_EQ(records[0], (LogRecord{"", debug, "Serial::Serial()"}));
    EXPECT_EQ(records[1],
              (LogRecord{"", err, "Failed to open serial port: No such file or directory"}));
    EXPECT_EQ(records[2], (LogRecord{"", debug, "Serial::~Serial()"}));
    EXPECT_EQ(records[3], (LogRecord{"", warn, "Cannot close port, because is not open!"}));
}

TEST(SerialLifecycle, ErrnoTellsWhyOpenFailed) {
    LogCapture log;
    Serial missing("/nonexistent/ttyUSB9");
    // Cleared first, so that a value left by an earlier call cannot pass for the one open() sets.
    errno = 0;
    EXPECT_FALSE(missing.open());
    EXPECT_EQ(errno, ENOENT);

    Serial slow("/dev/null");
    // The setter takes 4800, and /dev/null itself can be opened, so the failure comes from the
    // rate alone. It is refused even on a device that is no terminal.
    slow.setBaudrate(4800);
    errno = 0;
    EXPECT_FALSE(slow.open());
    EXPECT_EQ(errno, EINVAL);
}

// All steps run on one port object, so each result must replace the one before: ENOENT, EISDIR,
// EINVAL, then 0 once the open succeeds.
TEST_F(PortOnPty, OpenErrorKeepsTheReasonOfTheLastFailedOpen) {
    EXPECT_EQ(port->openError(), 0);
    struct Step {
        std::string path;
        unsigned baud;
        int error;  // 0: opens
    };
    // A directory cannot be opened for writing, hence EISDIR for /tmp. The last two rows share the
    // path and differ only in rate, which ties EINVAL to 4800.
    std::vector<Step> const steps = {
        {"/nonexistent/ttyUSB9", 115200, ENOENT},
        {"/tmp", 115200, EISDIR},
        {pty.path(), 4800, EINVAL},
        {pty.path(), 115200, 0},
    };
    for (auto const& step : steps) {
        port->setPortName(step.path);
        port->setBaudrate(step.baud);
        errno = 0;
        EXPECT_EQ(port->open(), step.error == 0) << step.path;
        EXPECT_EQ(port->openError(), step.error) << step.path;
        // errno carries a meaning only after a failure; a successful open() may leave anything in
        // it, while openError() must read 0.
        if (step.error != 0) {
            EXPECT_EQ(errno, step.error) << step.path;
        }
    }
    // Refusing to open an open port is no failure of the device.
    EXPECT_FALSE(port->open());
    EXPECT_EQ(port->openError(), 0);
}

// spdlog formats with braces, so a path used as part of the format string would have {0} taken as
// a placeholder. The path has to reach the log as an argument or as finished text.
TEST(SerialLifecycle, BracesInThePathAreLoggedAsTheyAre) {
    LogCapture log;
    Serial port("/dev/tty{0}");
    EXPECT_TRUE(log.contains(debug, "Serial::Serial(/dev/tty{0})"));
}

// setBaudrate() returns true for a rate the port cannot use; the check happens in open(), which
// must then leave the port closed so that the setters work again.
TEST_F(PortOnPty, UnsupportedBaudrateClosesAgain) {
    EXPECT_TRUE(port->setBaudrate(4800));
    EXPECT_FALSE(port->open());
    EXPECT_FALSE(port->isOpen());
    EXPECT_EQ(log.texts(err), std::vector<std::string>{"Unsupported baudrate: 4800"});
    // The port can be reconfigured and opened afterwards.
    EXPECT_TRUE(port->setBaudrate(9600));
    EXPECT_TRUE(port->open());
}

TEST_F(PortOnPty, SecondOpenIsRefusedAndThePortStaysUsable) {
    openPort();
    EXPECT_FALSE(port->open());
    EXPECT_EQ(log.texts(warn), std::vector<std::string>{"Already initialized"});
    EXPECT_TRUE(port->isOpen());
    pty.send("ok");
    unsigned char buf[2];
    // The two bytes still arrive through the descriptor of the first open, so the refused call
    // neither closed nor replaced it.
    EXPECT_EQ(port->read(buf, 2), 2U);
}

TEST_F(PortOnPty, OpenCloseAnyNumberOfTimes) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(port->open());
        EXPECT_TRUE(port->close());
        EXPECT_FALSE(port->isOpen());
    }
    // One close too many returns false. The single warning in the whole log also shows that the
    // three rounds before it gave none.
    EXPECT_FALSE(port->close());
    EXPECT_EQ(log.texts(warn), std::vector<std::string>{"Cannot close port, because is not open!"});
}

TEST_F(PortOnPty, EverySetterIsRefusedOnAnOpenPort) {
    openPort();
    std::vector<std::pair<char const*, std::function<bool()>>> const setters = {
        {"setPortName", [&] { return port->setPortName("/dev/null"); }},
        {"setBaudrate", [&] { return port->setBaudrate(9600); }},
        {"setParity", [&] { return port->setParity(ISerial::PARITY_EVEN); }},
        {"setBytesize", [&] { return port->setBytesize(ISerial::SEVEN_BITS); }},
        {"setStopbits", [&] { return port->setStopbits(ISerial::STOPBITS_TWO); }},
        {"setFlowcontrol", [&] { return port->setFlowcontrol(ISerial::FLOWCONTROL_HARDWARE); }},
        {"setTimeout", [&] { return port->setTimeout(5ms); }},
    };
    for (auto const& [name, call] : setters) {
        // Emptied on each pass, so every setter has to log exactly one warning of its own.
        log.reset();
        EXPECT_FALSE(call()) << name;
        EXPECT_EQ(log.texts(warn),
                  std::vector<std::string>{"Cannot change settings on the open port"})
            << name;
    }
    // The old path stays in force: the port reopens on the pseudo-terminal.
    port->close();
    ASSERT_TRUE(port->open());
    termios tio{};
    ASSERT_EQ(::tcgetattr(pty.slaveKeeper(), &tio), 0);
    // The loop tried 9600; reading 115200 after the reopen shows that the refused value was not
    // stored for later either.
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B115200));
}

TEST_F(PortOnPty, OneAndAHalfStopBitsKeepsThePreviousSetting) {
    EXPECT_TRUE(port->setStopbits(ISerial::STOPBITS_TWO));
    // Returns true although nothing changes, so the warning is the one sign for the caller. Two
    // stop bits are set first because CSTOPB then tells a kept setting from a fall back to one.
    EXPECT_TRUE(port->setStopbits(ISerial::STOPBITS_ONE_POINT_FIVE));
    EXPECT_EQ(log.texts(warn),
              std::vector<std::string>{"Stop bits 1.5 not supported. Preserved last setting!"});
    openPort();
    termios tio{};
    ASSERT_EQ(::tcgetattr(pty.slaveKeeper(), &tio), 0);
    EXPECT_TRUE(tio.c_cflag & CSTOPB);
}

// What open() applies, read back from the pseudo-terminal itself. (A pseudo-terminal always
// reports eight data bits and no parity; those two are checked on the settings builder.)
struct LineCase {
    // The rate is given twice: baud is the plain number for the setter, speed the termios constant
    // expected back. On Linux B9600 is a code, not the number 9600.
    unsigned baud;
    speed_t speed;
    ISerial::stopbits_t stopbits;
    ISerial::flowcontrol_t flow;
};

class OpenAppliesLineSettings : public PortOnPty, public ::testing::WithParamInterface<LineCase> {};

// The setters must run before openPort(), since an open port refuses them. The result is read
// through a second descriptor, which works because the settings belong to the line and not to a
// descriptor.
TEST_P(OpenAppliesLineSettings, OnTheDevice) {
    auto const& c = GetParam();
    port->setBaudrate(c.baud);
    port->setStopbits(c.stopbits);
    port->setFlowcontrol(c.flow);
    openPort();
    termios tio{};
    ASSERT_EQ(::tcgetattr(pty.slaveKeeper(), &tio), 0);
    EXPECT_EQ(cfgetispeed(&tio), c.speed);
    EXPECT_EQ(cfgetospeed(&tio), c.speed);
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.stopbits == ISerial::STOPBITS_TWO);
    EXPECT_EQ((tio.c_cflag & CRTSCTS) != 0, c.flow == ISerial::FLOWCONTROL_HARDWARE);
    // Software flow control needs both directions, so one of the two bits alone counts as off.
    EXPECT_EQ((tio.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF),
              c.flow == ISerial::FLOWCONTROL_SOFTWARE);
    // CLOCAL ignores the modem control lines, so a missing carrier does not matter; CREAD switches
    // the receiver on.
    EXPECT_TRUE(tio.c_cflag & CLOCAL);
    EXPECT_TRUE(tio.c_cflag & CREAD);
    // With these off, bytes come through without waiting for a line end, are not echoed and raise
    // no signals. Without OPOST, output is not rewritten, such as a newline into two characters.
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0U);
    EXPECT_EQ(tio.c_oflag & OPOST, 0U);
    // VMIN 1 with VTIME 5 makes a read() wait for a first byte, then end after a gap of 5 tenths
    // of a second.
    EXPECT_EQ(tio.c_cc[VMIN], 1);
    EXPECT_EQ(tio.c_cc[VTIME], 5);
}

// No flow control and hardware flow control each appear with one and with two stop bits, so
// neither setting can stand in for the other.
INSTANTIATE_TEST_SUITE_P(
    Lines, OpenAppliesLineSettings,
    ::testing::Values(LineCase{9600, B9600, ISerial::STOPBITS_ONE, ISerial::FLOWCONTROL_NONE},
                      LineCase{19200, B19200, ISerial::STOPBITS_TWO, ISerial::FLOWCONTROL_HARDWARE},
                      LineCase{38400, B38400, ISerial::STOPBITS_ONE, ISerial::FLOWCONTROL_SOFTWARE},
                      LineCase{57600, B57600, ISerial::STOPBITS_TWO, ISerial::FLOWCONTROL_NONE},
                      LineCase{115200, B115200, ISerial::STOPBITS_ONE,
                               ISerial::FLOWCONTROL_HARDWARE}));

struct FlowCharactersCase {
    std::string name;
    ISerial::flowcontrol_t flow;
    cc_t start;
    cc_t stop;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it a failure would print the case as raw bytes.
void PrintTo(FlowCharactersCase const& c, std::ostream* os) {
    *os << c.name;
}

class OpenSetsFlowCharacters : public PortOnPty,
                               public ::testing::WithParamInterface<FlowCharactersCase> {};

// Linux takes a start or stop character of 0 as "none": XON/XOFF would then do nothing.
TEST_P(OpenSetsFlowCharacters, OnTheDevice) {
    port->setFlowcontrol(GetParam().flow);
    openPort();
    termios tio{};
    ASSERT_EQ(::tcgetattr(pty.slaveKeeper(), &tio), 0);
    EXPECT_EQ(tio.c_cc[VSTART], GetParam().start);
    EXPECT_EQ(tio.c_cc[VSTOP], GetParam().stop);
    // A 0 here disables the character on Linux, so a data byte such as 0x03 is not treated as an
    // interrupt.
    EXPECT_EQ(tio.c_cc[VINTR], 0);
    EXPECT_EQ(tio.c_cc[VEOF], 0);
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Flows, OpenSetsFlowCharacters,
    ::testing::Values(FlowCharactersCase{"None", ISerial::FLOWCONTROL_NONE, 0, 0},
                      FlowCharactersCase{"Software", ISerial::FLOWCONTROL_SOFTWARE, 0x11, 0x13},
                      FlowCharactersCase{"Hardware", ISerial::FLOWCONTROL_HARDWARE, 0, 0}),
    [](auto const& info) { return info.param.name; });

TEST_F(PortOnPty, UntimedPortSetsVminZero) {
    Serial untimed(pty.path());
    untimed.setTimeout(0ms);  // a zero time-out on a fresh port leaves timed reading off
    ASSERT_TRUE(untimed.open());
    termios tio{};
    ASSERT_EQ(::tcgetattr(pty.slaveKeeper(), &tio), 0);
    // VMIN 0 lets read() return without any byte, where the timed port above asks for at least 1.
    EXPECT_EQ(tio.c_cc[VMIN], 0);
}

// /dev/null has no termios settings to read or change. open() must take that as success and log no
// error, unlike an unsupported rate.
TEST(SerialLifecycle, DeviceWithoutTerminalSettingsStillOpens) {
    LogCapture log;
    Serial port("/dev/null");
    EXPECT_TRUE(port.open());
    EXPECT_TRUE(port.isOpen());
    EXPECT_TRUE(log.texts(err).empty());
}

TEST_F(PortOnPty, OpenDiscardsWhatArrivedBefore) {
    openPort();
    port->close();
    // Sent while the port is closed. The fixture's own descriptor keeps the line alive, so the
    // bytes can wait there until the second open drops them.
    pty.send("stale");
    openPort();
    EXPECT_EQ(port->available(), 0U);
}

TEST_F(PortOnPty, DestructorClosesAnOpenPortQuietly) {
    openPort();
    // The log belongs to the fixture and outlives the port, so the destructor's record can still
    // be read. Unlike in the first test, no warning follows, because there is an open port to
    // close.
    port.reset();
    EXPECT_EQ(log.texts(debug), std::vector<std::string>{"Serial::~Serial()"});
    EXPECT_TRUE(log.texts(warn).empty());
}

}  // namespace
