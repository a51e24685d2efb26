// The example program read_remote_position against the beacon emulator.

#include <stdio.h>
#include <sys/wait.h>

#include <string>

#include <gtest/gtest.h>

#include <devsim/BeaconEmulator.h>
#include <tests/tandry/EmulatedLine.h>

namespace velmora {
namespace {

struct RunResult {
    int exit_code = -1;
    std::string output;
};

RunResult run(std::string const& command) {
    RunResult result;
    FILE* pipe = ::popen((command + " </dev/null").c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        result.output += buffer;
    }
    int const status = ::pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Lines that report a position.
std::size_t lines(std::string const& text) {
    std::size_t n = 0;
    for (std::size_t at = text.find("distance "); at != std::string::npos;
         at = text.find("distance ", at + 1)) {
        ++n;
    }
    return n;
}

class ReadRemotePositionExample : public ::testing::Test {
protected:
    ReadRemotePositionExample() {
        emulator_.setPacing(testing::adapterPacing());
        emulator_.setReportRate(50);
        emulator_.start();
    }
    devsim::BeaconEmulator emulator_;
};

TEST_F(ReadRemotePositionExample, PrintsBinaryReports) {
    auto const result =
        run(std::string(READ_REMOTE_POSITION) + " " + emulator_.devicePath() + " 5");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(lines(result.output), 5U) << result.output;
    EXPECT_EQ(result.output.rfind("distance ", 0), 0U);
}

TEST_F(ReadRemotePositionExample, SwitchesToTextAndPrintsReports) {
    auto const result =
        run(std::string(READ_REMOTE_POSITION) + " " + emulator_.devicePath() + " 5 --text");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(lines(result.output), 5U) << result.output;
    EXPECT_FALSE(emulator_.state().binary_output);
}

TEST_F(ReadRemotePositionExample, FailsOnAMissingDevice) {
    auto const result = run(std::string(READ_REMOTE_POSITION) + " /nonexistent/tty 1 2>/dev/null");
    EXPECT_EQ(result.exit_code, 1);
}

}  // namespace
}  // namespace velmora
