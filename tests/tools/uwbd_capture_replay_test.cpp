// A capture that uwbd recorded from a tracker it found streaming, replayed to uwbctl rtls listen,
// which sends other commands than uwbd did: with --ignore-host the frames come on their recorded
// timeline; without it the replay says which recorded host bytes it waits for. The same capture
// with CR LF line ends plays the same; a directory or an unknown device is refused by name.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <tests/support/ChildProcess.h>
#include <tests/support/LineEnds.h>
#include <tests/support/TempDir.h>
#include <tests/tools/Uwbctl.h>

using velmora::tests::ChildProcess;
using velmora::tests::runChild;
using velmora::tests::TempDir;
using velmora::tests::uwbctl;
using velmora::tests::withCrLf;
using namespace std::chrono_literals;

namespace {

using Args = std::vector<std::string>;

std::string contents(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t countOf(std::string const& text, std::string const& part) {
    std::size_t count = 0;
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) {
        ++count;
    }
    return count;
}

// uwbd on an emulated tracker that streams from the start, recording until the capture holds
// stream lines after uwbd's own switching on; empty when that did not happen.
std::string recordWithUwbd(std::string const& dir) {
    std::string const link = dir + "/tracker";
    std::string const capture = dir + "/uwbd.capture";
    ChildProcess tracker({UWB_DEVSIM_PATH, "rtls", "--stream", "--link", link});
    if (!tracker.waitForLines(1, 5s)) {
        return {};
    }
    std::ofstream(dir + "/uwbd.toml")
        << "[mqtt]\nhost = \"127.0.0.1\"\nport = 1\n\n"
        << "[[device]]\nname = \"t\"\nkind = \"rtls\"\n"
        << "port = \"" << link << "\"\nrecord = \"" << capture << "\"\n";
    ChildProcess uwbd({UWBD_PATH, "--config", dir + "/uwbd.toml"});
    auto const until = std::chrono::steady_clock::now() + 10s;
    std::string const stream_on = " H 11 01 45\n";
    while (std::chrono::steady_clock::now() < until) {
        std::string const text = contents(capture);
        auto const on = text.find(stream_on);
        if (on != std::string::npos && countOf(text.substr(on), " D \"") >= 12) {
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    uwbd.sendSignal(SIGTERM);
    uwbd.finish(5s);
    tracker.sendSignal(SIGTERM);
    tracker.finish(5s);
    return contents(capture);
}

struct ReplayCase {
    char const* name;
    bool crlf;             // the capture's line ends turned into CR LF
    Args replay_options;   // beside the file and the link
    bool frames;           // uwbctl gets its frames
    char const* reported;  // a part of what the replay says on standard error; may be empty
};

class UwbdCaptureReplay : public ::testing::TestWithParam<ReplayCase> {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        capture_ = new std::string(recordWithUwbd(dir_->path()));
    }
    static void TearDownTestSuite() {
        delete capture_;
        delete dir_;
    }
    static TempDir* dir_;
    static std::string* capture_;
};

TempDir* UwbdCaptureReplay::dir_ = nullptr;
std::string* UwbdCaptureReplay::capture_ = nullptr;

TEST_P(UwbdCaptureReplay, PlaysToUwbctlListen) {
    auto const& c = GetParam();
    // uwbd switched off the stream it found, and on again: bytes uwbctl never sends.
    ASSERT_NE(capture_->find(" H 11 00 42\n"), std::string::npos) << *capture_;
    std::string const file = dir_->path() + "/" + c.name + ".capture";
    std::ofstream(file, std::ios::binary) << (c.crlf ? withCrLf(*capture_) : *capture_);

    std::string const link = dir_->path() + "/" + c.name;
    Args replay_args = {UWB_DEVSIM_PATH, "replay", file, "--link", link};
    replay_args.insert(replay_args.end(), c.replay_options.begin(), c.replay_options.end());
    ChildProcess replay(replay_args);
    ASSERT_TRUE(replay.waitForLines(1, 5s));

    auto const listened =
        runChild(uwbctl({"--port", link, "rtls", "listen", "--count", "5", "--seconds", "3"}));
    replay.sendSignal(SIGTERM);
    auto const end = replay.finish(5s);
    EXPECT_EQ(end.status, 0) << end.err;
    EXPECT_EQ(countOf(listened.out, "position"), c.frames ? 5u : 0u)
        << listened.out << listened.err;
    EXPECT_NE(end.err.find(c.reported), std::string::npos) << end.err;
    if (c.frames) {
        EXPECT_EQ(end.err.find("waited"), std::string::npos) << end.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, UwbdCaptureReplay,
    ::testing::Values(
        ReplayCase{"IgnoringTheHost", false, {"--ignore-host"}, true, ""},
        ReplayCase{
            "WaitingForTheHost", false, {}, false, ": waited 1 s for the host to send 11 00 42; "},
        ReplayCase{"CrLfLineEnds", true, {"--ignore-host"}, true, ""}),
    [](auto const& info) { return std::string(info.param.name); });

struct RefusedCase {
    char const* name;
    bool directory;  // a directory stands at the path
    std::string text;
    char const* message;
};

class RefusedCapture : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedCapture, EndsWithStatusTwoNamingWhy) {
    TempDir dir;
    std::string const file = dir.path() + "/session.capture";
    if (GetParam().directory) {
        std::filesystem::create_directory(file);
    } else {
        std::ofstream(file) << GetParam().text;
    }
    auto const result = runChild({UWB_DEVSIM_PATH, "replay", file});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");  // no device path: nothing was played
    EXPECT_NE(result.err.find("uwb_devsim replay: " + file + ": "), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedCapture,
    ::testing::Values(
        RefusedCase{"Directory", true, "", ": is a directory"},
        RefusedCase{"UnknownDevice", false,
                    "velmora-capture 1\ndevice: lidar\nline: 115200 8N1 none\n"
                    "start: 2026-12-15T09:41:02Z\n0 O\n",
                    "line 2: unknown device 'lidar' (known devices: rtls, beacon or remote)"}),
    [](auto const& info) { return std::string(info.param.name); });

}  // namespace
