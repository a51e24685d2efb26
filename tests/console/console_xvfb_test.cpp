// The real uwb_console on a private X server: its window appears, a screenshot is saved as a test
// artifact, and closing the window the way a window manager does ends the program with status 0.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>

#include <tests/support/ChildProcess.h>
#include <tests/support/TempDir.h>

#include <tests/console/X11Display.h>

namespace velmora::tests {
namespace {

// A screen, and the window size the console finds stored from an earlier run (none: its default).
struct ScreenCase {
    char const* name;
    char const* screen;
    char const* stored_size;  // "W H" or nullptr
    char const* shot;
};

void PrintTo(ScreenCase const& c, std::ostream* os) {
    *os << c.name;
}

class ConsoleOnX11 : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(ConsoleOnX11, ShowsItsWindowAndEndsCleanlyWhenTheWindowIsClosed) {
    Xvfb server(GetParam().screen);
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    X11Client client(server.display());
    ASSERT_TRUE(client.connected());

    // The console's settings go to a folder of the test's, never the user's.
    TempDir const config;
    if (GetParam().stored_size != nullptr) {
        ::mkdir((config.path() + "/velmora").c_str(), 0755);
        std::ofstream(config.path() + "/velmora/uwb_console.conf")
            << "[window]\nsize=@Size(" << GetParam().stored_size << ")\n";
    }
    ChildOptions console_options;
    console_options.environment = {{"DISPLAY", server.display()},
                                   {"QT_QPA_PLATFORM", "xcb"},
                                   {"XDG_CONFIG_HOME", config.path()}};
    console_options.capture_output = false;
    ChildProcess console({UWB_CONSOLE_PATH}, console_options);
    auto const window = client.waitForWindow("UWB console", std::chrono::seconds(15));
    ASSERT_TRUE(window) << "the console's window did not appear";
    // Give the window a moment to paint before the screenshot.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::string const shot = std::string(SCREENSHOT_DIR) + "/" + GetParam().shot;
    ::mkdir(SCREENSHOT_DIR, 0755);
    auto const import = runChild({"import", "-display", server.display(), "-window", "root", shot});
    EXPECT_EQ(import.status, 0) << import.output();
    struct stat info {};
    EXPECT_EQ(::stat(shot.c_str(), &info), 0);
    EXPECT_GT(info.st_size, 1000);

    client.requestClose(*window);
    auto const ended = console.waitForExit(std::chrono::seconds(10));
    ASSERT_TRUE(ended) << "the console did not end after its window was closed";
    ASSERT_TRUE(ended->exited) << "signal " << ended->signal;
    EXPECT_EQ(ended->status, 0);
}

INSTANTIATE_TEST_SUITE_P(Screens, ConsoleOnX11,
                         ::testing::Values(ScreenCase{"DefaultSize", "1280x1000", nullptr,
                                                      "uwb_console_start.png"},
                                           ScreenCase{"SmallScreen", "1024x700", "1024 700",
                                                      "uwb_console_1024x700.png"}),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::tests
