// The example program read_remote_position against the beacon emulator.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <devsim/BeaconEmulator.h>
#include <tests/support/ChildProcess.h>
#include <tests/tandry/EmulatedLine.h>

namespace velmora {
namespace {

struct RunResult {
    int exit_code = -1;
    std::string output;  // standard output
    std::string errors;  // standard error
};

RunResult run(std::vector<std::string> const& argv) {
    auto const result = tests::runChild(argv);
    return {result.exited ? result.status : -1, result.out, result.err};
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
        emulator_.setPacing(tests::adapterPacing());
        emulator_.setReportRate(50);
        emulator_.start();
    }
    devsim::BeaconEmulator emulator_;
};

TEST_F(ReadRemotePositionExample, PrintsBinaryReports) {
    auto const result = run({READ_REMOTE_POSITION, emulator_.devicePath(), "5"});
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    EXPECT_EQ(lines(result.output), 5U) << result.output;
    EXPECT_EQ(result.output.rfind("distance ", 0), 0U);
}

TEST_F(ReadRemotePositionExample, SwitchesToTextAndPrintsReports) {
    // Fewer reports while the mode switches, so that on a busy machine one does not land where the
    // acknowledgement is expected in every attempt the example makes.
    emulator_.setReportRate(5);
    auto const result = run({READ_REMOTE_POSITION, emulator_.devicePath(), "5", "--text"});
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    EXPECT_EQ(lines(result.output), 5U) << result.output;
    EXPECT_FALSE(emulator_.state().binary_output);
}

TEST_F(ReadRemotePositionExample, FailsOnAMissingDevice) {
    auto const result = run({READ_REMOTE_POSITION, "/nonexistent/tty", "1"});
    EXPECT_EQ(result.exit_code, 1);
}

}  // namespace
}  // namespace velmora
