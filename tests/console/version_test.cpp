// `--version` of the three programs: one line "<program> <version>" on standard output, status 0,
// also where no display can be reached.

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace velmora::tests
