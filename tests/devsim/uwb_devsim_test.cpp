// uwb_devsim as a program: prints the device path, makes the link, serves, and exits cleanly on
// SIGINT and SIGTERM.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SlaveEnd.h"

extern char** environ;

namespace velmora::devsim {
namespace {

// A uwb_devsim process whose standard output the test reads.
class DevsimProcess {
public:
    explicit DevsimProcess(std::vector<std::string> args) {
        int out[2];
        if (::pipe(out) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        args.insert(args.begin(), UWB_DEVSIM);
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, UWB_DEVSIM, &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = out[0];
    }
    ~DevsimProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) {
            ::close(out_);
        }
    }

    // The first line of its output, without the line feed.
    std::string firstLine() const {
        std::string line;
        char c = 0;
        while (::read(out_, &c, 1) == 1 && c != '\n') {
            line.push_back(c);
        }
        return line;
    }

    // Sends `signal` and returns the exit status (-1 when it did not exit normally).
    int stopWith(int signal) {
        ::kill(pid_, signal);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

class UwbDevsimTest : public ::testing::TestWithParam<int> {};

TEST_P(UwbDevsimTest, ServesAnAnchorUntilAStopSignal) {
    std::string const link =
        ::testing::TempDir() + "uwb_devsim_anchor_" + std::to_string(GetParam());
    DevsimProcess process({"rtls", "--role", "anchor", "--link", link, "--pacing", "none"});
    std::string const path = process.firstLine();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    {
        SlaveEnd port(link);
        ASSERT_GE(port.fd(), 0);
        port.write(std::vector<uint8_t>{0x91, 0xDF, 0xE7});
        EXPECT_EQ(port.readLine(), "Device Type:Anchor\n");
    }
    EXPECT_EQ(process.stopWith(GetParam()), 0);
    EXPECT_NE(::access(link.c_str(), F_OK), 0);  // the link went with it
}

INSTANTIATE_TEST_SUITE_P(Signals, UwbDevsimTest, ::testing::Values(SIGINT, SIGTERM),
                         [](auto const& info) {
                             return std::string(info.param == SIGINT ? "Interrupt" : "Terminate");
                         });

TEST(UwbDevsim, UnknownDeviceIsRefused) {
    DevsimProcess process({"toaster"});
    EXPECT_EQ(process.firstLine(), "");
    EXPECT_EQ(process.stopWith(0), 2);
}

}  // namespace
}  // namespace velmora::devsim
