// One opener per device: a second port on the same device, in this process or another, is
// refused until the first one closes.

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <tests/portlink/PortFixture.h>

namespace {

using namespace std::chrono_literals;
using spdlog::level::err;
using velmora::portlink::Serial;
using velmora::tests::LogCapture;
using velmora::tests::PortOnPty;

// The error line a refused opener must log, ending in the system's text for EBUSY.
constexpr char kBusyLine[] = "Failed to open serial port: Device or resource busy";

// What one open() of a second port gave.
struct Attempt {
    bool opened = false;
    int error = 0;       // errno right after open()
    int open_error = 0;  // openError()
    std::vector<std::string> errors;

    // Writes the three numbers on the first line and each logged error on a line of its own, for
    // example "0 16 16" and then the busy message on Linux, where EBUSY is 16. This relies on log
    // texts having no line breaks.
    std::string encode() const {
        std::ostringstream out;
        out << opened << ' ' << error << ' ' << open_error << '\n';
        for (auto const& line : errors) {
            out << line << '\n';
        }
        return out.str();
    }
    static Attempt decode(std::string const& text) {
        std::istringstream in(text);
        Attempt attempt;
        in >> attempt.opened >> attempt.error >> attempt.open_error;
        // Skips the line break after the numbers; without this the first getline() would return an
        // empty error line. Empty input leaves the attempt at its defaults.
        in.ignore(1);
        for (std::string line; std::getline(in, line);) {
            attempt.errors.push_back(line);
        }
        return attempt;
    }
};

// The port is local, so it is gone when this returns and a successful open does not hold the
// device beyond the attempt.
Attempt openAnotherPort(std::string const& path) {
    LogCapture log;
    Serial other(path);
    Attempt attempt;
    // Cleared first, so that an errno left by an earlier call cannot pass for the result of
    // open(). It is also read straight after open(), before another call can change it.
    errno = 0;
    attempt.opened = other.open();
    attempt.error = errno;
    attempt.open_error = other.openError();
    attempt.errors = log.texts(err);
    return attempt;
}

// The same attempt made by a child process; the child reports through a pipe and is killed if it
// does not end in time.
Attempt openInAnotherProcess(std::string const& path) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    pid_t const child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        // The attempt runs in the child, whose memory the parent cannot see, so the result travels
        // as text through the pipe. The exit status tells whether the whole report was written.
        std::string const report = openAnotherPort(path).encode();
        bool const sent = ::write(pipe_fds[1], report.data(), report.size()) ==
                          static_cast<ssize_t>(report.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    std::string report;
    // One limit of five seconds covers both reading the report and waiting for the child to end.
    auto const until = std::chrono::steady_clock::now() + 5s;
    for (;;) {
        pollfd pfd{pipe_fds[0], POLLIN, 0};
        if (std::chrono::steady_clock::now() > until || ::poll(&pfd, 1, 100) < 0) {
            break;
        }
        char buf[256];
        // Reads only when poll() reported something, a hang-up included, so the read does not
        // block. With nothing reported, got is -1 and the loop goes round again to check the time.
        ssize_t const got = pfd.revents != 0 ? ::read(pipe_fds[0], buf, sizeof buf) : -1;
        // End of file: the last write end of the pipe is closed and the report is complete.
        if (got == 0) {
            break;
        }
        if (got > 0) {
            report.append(buf, static_cast<std::size_t>(got));
        }
    }
    ::close(pipe_fds[0]);
    int status = 0;
    // WNOHANG keeps the wait from blocking, so the time limit can be checked between tries.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            ADD_FAILURE() << "the child did not end in time";
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return Attempt::decode(report);
}

// The count includes "." and ".." and the descriptor of the directory listing itself. Those extras
// are the same each time, so two counts can be compared, but one alone is not the exact number of
// open descriptors.
std::size_t openDescriptors() {
    std::size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr) {
            ++count;
        }
        ::closedir(dir);
    }
    return count;
}

// Whether the system refuses further opens of the line to processes without CAP_SYS_ADMIN.
bool lineIsExclusive(int fd) {
    // Stays 0, and the answer false, where TIOCGEXCL is not defined.
    int exclusive = 0;
#ifdef TIOCGEXCL
    ::ioctl(fd, TIOCGEXCL, &exclusive);
#endif
    return exclusive != 0;
}

enum class Opener { SamePort, AnotherPort, AnotherProcess };

struct OpenerCase {
    char const* name;
    Opener opener;
    bool first_closed;  // the first port closed before the second open
};

// PortOnPty is already a test fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second Test base.
class SecondOpener : public PortOnPty, public ::testing::WithParamInterface<OpenerCase> {};

TEST_P(SecondOpener, IsRefusedWhileTheFirstHoldsTheDeviceAndOpensOnceItClosed) {
    auto const& c = GetParam();
    openPort();
    if (c.first_closed) {
        ASSERT_TRUE(port->close());
    }

    Attempt attempt;
    if (c.opener == Opener::SamePort) {
        // Made by hand rather than through openAnotherPort(), because here the port that was
        // closed has to be opened again itself.
        errno = 0;
        attempt.opened = port->open();
        attempt.error = errno;
        attempt.open_error = port->openError();
        attempt.errors = log.texts(err);
    } else if (c.opener == Opener::AnotherPort) {
        attempt = openAnotherPort(pty.path());
    } else {
        attempt = openInAnotherProcess(pty.path());
    }

    if (c.first_closed) {
        EXPECT_TRUE(attempt.opened);
        EXPECT_EQ(attempt.open_error, 0);
        EXPECT_TRUE(attempt.errors.empty());
        return;
    }
    EXPECT_FALSE(attempt.opened);
    EXPECT_EQ(attempt.error, EBUSY);
    EXPECT_EQ(attempt.open_error, EBUSY);
    // Compares the whole list, so the refusal must log its line exactly once and no other error.
    EXPECT_EQ(attempt.errors, std::vector<std::string>{kBusyLine});
    // The refused opener took nothing from the holder.
    EXPECT_TRUE(port->isOpen());
    // The refusal belongs to the port that was refused; the holder's own error stays 0 and, as the
    // read below shows, its data still arrives.
    EXPECT_EQ(port->openError(), 0);
    pty.send("ok");
    unsigned char buf[2] = {};
    EXPECT_EQ(port->read(buf, 2), 2U);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SecondOpener,
    ::testing::Values(OpenerCase{"AnotherPortWhileOpen", Opener::AnotherPort, false},
                      OpenerCase{"AnotherProcessWhileOpen", Opener::AnotherProcess, false},
                      OpenerCase{"SamePortAfterClose", Opener::SamePort, true},
                      OpenerCase{"AnotherPortAfterClose", Opener::AnotherPort, true},
                      OpenerCase{"AnotherProcessAfterClose", Opener::AnotherProcess, true}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(PortOnPty, RefusedOpenersLeaveNoDescriptorAndTheLineExclusive) {
    // Exclusiveness belongs to the terminal and not to one descriptor, so it can be asked through
    // a descriptor other than the port's.
    EXPECT_FALSE(lineIsExclusive(pty.slaveKeeper()));
    openPort();
    EXPECT_TRUE(lineIsExclusive(pty.slaveKeeper()));
    // Counted with the first port open, so that its descriptor is part of the baseline and only
    // leftovers of the refused attempts could raise the number.
    auto const descriptors = openDescriptors();
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(openAnotherPort(pty.path()).opened);
    }
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_TRUE(lineIsExclusive(pty.slaveKeeper()));

    // close() gives the line back to everyone, though its other side keeps it alive.
    ASSERT_TRUE(port->close());
    EXPECT_FALSE(lineIsExclusive(pty.slaveKeeper()));
    Serial next(pty.path());
    ASSERT_TRUE(next.open());
    EXPECT_TRUE(lineIsExclusive(pty.slaveKeeper()));
    // The roles are now swapped: `next` holds the device, and the port that held it before is
    // refused like any other.
    EXPECT_FALSE(port->open());
    EXPECT_EQ(port->openError(), EBUSY);
}

TEST_F(PortOnPty, OpenCloseOpenInOneProcessKeepsWorking) {
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(port->open()) << "round " << i;
        pty.send("x");
        unsigned char byte = 0;
        EXPECT_EQ(port->read(&byte, 1), 1U);
        ASSERT_TRUE(port->close());
        Serial again(pty.path());
        // Goes out of scope at the end of the round and has to release the device there, or the
        // open() of the next round would be refused.
        ASSERT_TRUE(again.open()) << "round " << i;
    }
    EXPECT_TRUE(log.texts(err).empty());
}

// Exclusive opening is a matter of terminals; /dev/null is none, so two ports may have it open
// together without an error.
TEST(SerialExclusive, ADeviceThatIsNoTerminalIsShared) {
    LogCapture log;
    Serial first("/dev/null");
    Serial second("/dev/null");
    EXPECT_TRUE(first.open());
    EXPECT_TRUE(second.open());
    EXPECT_TRUE(log.texts(err).empty());
}

}  // namespace
