// uwb_devsim as a program: prints the device path, makes the link, serves, and exits cleanly on
// SIGINT and SIGTERM.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <tests/support/ChildProcess.h>

#include <tests/devsim/SlaveEnd.h>

namespace velmora::devsim {
namespace {

using tests::ChildProcess;
using namespace std::chrono_literals;

// A uwb_devsim process whose standard output the test reads.
class DevsimProcess {
public:
    explicit DevsimProcess(std::vector<std::string> args) : child_(withProgram(std::move(args))) {}

    // The first line of its output, without the line feed; empty when it printed none in time.
    std::string firstLine() {
        if (!child_.waitForLines(1, 5s)) {
            return {};
        }
        return child_.lines().front();
    }

    // Sends `signal` (none for 0) and returns the exit status (-1 when it did not exit normally
    // within the time limit).
    int stopWith(int signal) {
        if (signal != 0) {
            child_.sendSignal(signal);
        }
        auto const result = child_.finish(5s);
        return result.exited ? result.status : -1;
    }

private:
    static std::vector<std::string> withProgram(std::vector<std::string> args) {
        args.insert(args.begin(), UWB_DEVSIM);
        return args;
    }

    ChildProcess child_;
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

TEST(UwbDevsim, WritesTheTruthOfEveryFrame) {
    std::string const truth = ::testing::TempDir() + "uwb_devsim_truth.csv";
    std::string const link = ::testing::TempDir() + "uwb_devsim_truth_link";
    DevsimProcess process({"rtls", "--stream", "--update-ms", "10", "--noise-mm", "50", "--jumps",
                           "2", "--truth", truth, "--link", link, "--pacing", "none"});
    ASSERT_EQ(process.firstLine().rfind("/dev/pts/", 0), 0u);
    std::vector<std::string> rows;
    {
        SlaveEnd port(link);
        ASSERT_GE(port.fd(), 0);
        for (int i = 0; i < 5; ++i) {
            port.readLine();
        }
    }
    auto const deadline = std::chrono::steady_clock::now() + 5s;
    while (rows.size() < 6 && std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(truth);
        rows.clear();
        for (std::string row; std::getline(in, row);) {
            rows.push_back(row);
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(process.stopWith(SIGTERM), 0);
    ASSERT_GE(rows.size(), 6u);
    EXPECT_EQ(rows[0], "seq,time,x_mm,y_mm,z_mm");
    EXPECT_EQ(rows[1].rfind("0,0.000,", 0), 0u) << rows[1];
    EXPECT_EQ(rows[2].rfind("1,0.010,", 0), 0u) << rows[2];
    ::unlink(truth.c_str());
}

TEST(UwbDevsim, UnknownDeviceIsRefused) {
    DevsimProcess process({"toaster"});
    EXPECT_EQ(process.firstLine(), "");
    EXPECT_EQ(process.stopWith(0), 2);
}

}  // namespace
}  // namespace velmora::devsim
