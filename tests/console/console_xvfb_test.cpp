// The real uwb_console on a private X server: its window appears, a screenshot is saved as a test
// artifact, and closing the window the way a window manager does ends the program with status 0.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include <tests/support/ChildProcess.h>
#include <tests/support/TempDir.h>

#include "X11Display.h"

namespace velmora::testing {
namespace {

TEST(ConsoleOnX11, ShowsItsWindowAndEndsCleanlyWhenTheWindowIsClosed) {
    Xvfb server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    X11Client client(server.display());
    ASSERT_TRUE(client.connected());

    // The console's settings go to a folder of the test's, never the user's.
    TempDir const config;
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
    std::string const shot = std::string(SCREENSHOT_DIR) + "/uwb_console_start.png";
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

}  // namespace
}  // namespace velmora::testing
