// `--version` of the three programs: one line "<program> <version>" on standard output, status 0,
// also where no display can be reached.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <tests/support/ChildProcess.h>

namespace velmora::tests {
namespace {

struct Program {
    char const* name;
    char const* path;
};

class VersionTest : public ::testing::TestWithParam<Program> {};

TEST_P(VersionTest, PrintsTheNameAndTheVersionWithoutADisplay) {
    ChildOptions options;
    // A display that does not exist: a program that tried to show a window would fail.
    options.environment = {{"DISPLAY", ":9999"}, {"QT_QPA_PLATFORM", "xcb"}};
    auto const result = runChild({GetParam().path, "--version"}, std::chrono::seconds(10), options);
    ASSERT_TRUE(result.exited) << result.output();
    EXPECT_EQ(result.status, 0) << result.output();
    EXPECT_EQ(result.out, std::string(GetParam().name) + " " + VELMORA_VERSION + "\n");
    EXPECT_EQ(result.err, "");
}

std::vector<Program> const kPrograms = {
    {"uwb_console", UWB_CONSOLE_PATH},
    {"uwb_devsim", UWB_DEVSIM_PATH},
#ifdef UWBCTL_PATH
    {"uwbctl", UWBCTL_PATH},
#endif
};

INSTANTIATE_TEST_SUITE_P(Programs, VersionTest, ::testing::ValuesIn(kPrograms),
                         [](auto const& info) { return std::string(info.param.name); });

// The console without a display: usage on request, and one line instead of the window system's
// abort when it is started anyway.
struct NoDisplayCase {
    char const* name;
    std::vector<std::string> args;
    int status;
    char const* out_starts;  // on standard output; empty: nothing
    char const* err_starts;  // on standard error; empty: nothing
};

class ConsoleWithoutDisplay : public ::testing::TestWithParam<NoDisplayCase> {};

TEST_P(ConsoleWithoutDisplay, AnswersWithoutAWindow) {
    ChildOptions options;
    options.environment = {{"DISPLAY", ":9999"}, {"QT_QPA_PLATFORM", "xcb"}};
    std::vector<std::string> argv{UWB_CONSOLE_PATH};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    auto const result = runChild(argv, std::chrono::seconds(10), options);
    ASSERT_TRUE(result.exited) << result.output();
    EXPECT_EQ(result.status, GetParam().status) << result.output();
    EXPECT_EQ(result.out.rfind(GetParam().out_starts, 0), 0u) << result.out;
    EXPECT_EQ(result.err.rfind(GetParam().err_starts, 0), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'),
              std::string(GetParam().err_starts).empty() ? 0 : 1)
        << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleWithoutDisplay,
    ::testing::Values(NoDisplayCase{"Help", {"--help"}, 0, "Usage: uwb_console", ""},
                      NoDisplayCase{"ShortHelp", {"-h"}, 0, "Usage: uwb_console", ""},
                      NoDisplayCase{"Start", {}, 1, "", "uwb_console: cannot reach a display ("}),
    [](auto const& info) { return std::string(info.param.name); });

// With neither DISPLAY nor WAYLAND_DISPLAY the console says so before the window system is
// tried.
TEST(ConsoleWithoutDisplayVariables, SaysSoInOneLine) {
    auto const result = runChild({"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u",
                                  "QT_QPA_PLATFORM", UWB_CONSOLE_PATH},
                                 std::chrono::seconds(10));
    ASSERT_TRUE(result.exited) << result.output();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "uwb_console: no display (DISPLAY and WAYLAND_DISPLAY are unset); run it in a "
              "desktop session\n");
}

}  // namespace
}  // namespace velmora::tests
