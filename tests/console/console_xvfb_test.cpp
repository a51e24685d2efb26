// The real uwb_console on a private X server: its window appears, a screenshot is saved as a test
// artifact, and closing the window the way a window manager does ends the program with status 0.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "X11Display.h"

namespace velmora::testing {
namespace {

// Waits for `pid` to end, at most `limit`; its wait status, or nothing on time-out.
std::optional<int> waitForExit(pid_t pid, std::chrono::milliseconds limit) {
    auto const until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

pid_t startConsole(std::string const& display) {
    pid_t const pid = ::fork();
    if (pid == 0) {
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::execl(UWB_CONSOLE_PATH, UWB_CONSOLE_PATH, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

int runCommand(std::string const& command) {
    return std::system(command.c_str());
}

TEST(ConsoleOnX11, ShowsItsWindowAndEndsCleanlyWhenTheWindowIsClosed) {
    Xvfb server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    X11Client client(server.display());
    ASSERT_TRUE(client.connected());

    pid_t const console = startConsole(server.display());
    ASSERT_GT(console, 0);
    auto const window = client.waitForWindow("UWB console", std::chrono::seconds(15));
    if (!window) {
        ::kill(console, SIGKILL);
        ::waitpid(console, nullptr, 0);
        FAIL() << "the console's window did not appear";
    }
    // Give the window a moment to paint before the screenshot.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::string const shot = std::string(SCREENSHOT_DIR) + "/uwb_console_start.png";
    ::mkdir(SCREENSHOT_DIR, 0755);
    EXPECT_EQ(runCommand("import -display " + server.display() + " -window root " + shot), 0);
    struct stat info {};
    EXPECT_EQ(::stat(shot.c_str(), &info), 0);
    EXPECT_GT(info.st_size, 1000);

    client.requestClose(*window);
    auto const status = waitForExit(console, std::chrono::seconds(10));
    if (!status) {
        ::kill(console, SIGKILL);
        ::waitpid(console, nullptr, 0);
        FAIL() << "the console did not end after its window was closed";
    }
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

}  // namespace
}  // namespace velmora::testing
