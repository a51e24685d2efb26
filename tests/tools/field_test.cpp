// uwbctl in the field: a device another program holds, a device lost while listening (with and
// without --reconnect), commands to a beacon that keeps reporting, paths that are no device, a
// slow tracker, and the smaller manners of the command line.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include <devsim/RtlsEmulator.h>

#include <tests/tools/EmulatorProcess.h>
#include <tests/tools/ScriptedLine.h>
#include <tests/tools/Uwbctl.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velmora::devsim::RtlsEmulator;
using velmora::tests::ChildProcess;
using velmora::tests::EmulatorProcess;
using velmora::tests::runUwbctl;
using velmora::tests::ScriptedLine;
using velmora::tests::uwbctl;

namespace {

using Args = std::vector<std::string>;

// Checks how uwbctl copes with devices that are busy, vanish, fall silent, report without pause or
// are no devices at all, by its exit status, its messages and the time it takes. LinkedEmulator
// puts uwb_devsim behind a chosen link, so that a second one can return at the same path, while
// RtlsEmulator runs inside the test, which can then silence it midway. Long listens run in a
// ChildProcess, and tests wait for its output before they disturb the device, so that the
// disturbance meets a listen in progress. joined puts the argument lists together.
Args joined(Args first, Args const& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Goes on one character after each hit, so overlapping matches count: "aa" is found twice in
// "aaa". The messages counted here do not overlap themselves.
std::size_t occurrences(std::string const& text, std::string const& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A directory of its own for each test. Declare it before the processes that use it, as the tests
// do, so that it is destroyed after them.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X in place, so it needs a string it may write to.
        std::string pattern = (fs::temp_directory_path() / "uwbctl-field-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        // Set only once the directory exists. If the constructor throws, the destructor does not
        // run and nothing is removed.
        path_ = pattern;
    }
    ~TempDir() { fs::remove_all(path_); }
    // Only builds the path and creates nothing. PortsWithoutAnyDeviceSaysSo relies on that.
    std::string file(std::string const& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// --- a device another program holds ------------------------------------------------------------

TEST(Busy, SecondOpenerNamesTheHolderThenThePortIsFreeAgain) {
    EmulatorProcess const tracker({"rtls"});
    ChildProcess listener(uwbctl({"--port", tracker.path(), "rtls", "listen"}));
    // A line shows that the listener has the port. Without the wait the second uwbctl might open
    // it first.
    ASSERT_TRUE(listener.waitForLines(1, 5s));
    auto const second = runUwbctl({"--port", tracker.path(), "rtls", "config"});
    // Status 3 stands for a port that could not be opened.
    EXPECT_EQ(second.status, 3);
    // The whole message is compared, so the pid must be that of the listener started above.
    EXPECT_EQ(second.err, "uwbctl: cannot open " + tracker.path() + ": busy (used by uwbctl, pid " +
                              std::to_string(listener.pid()) + ")\n");
    listener.sendSignal(SIGINT);
    // The listener must have exited before the loop, or the port could still be held.
    EXPECT_EQ(listener.finish(5s).status, 0);
    // Open, close, open again: the lock goes with the port.
    for (int run = 0; run < 2; ++run) {
        // The first round shows that the listener let go of the port, the second that an ordinary
        // command does so too.
        auto const again = runUwbctl({"--port", tracker.path(), "rtls", "config"});
        EXPECT_EQ(again.status, 0) << again.err;
    }
}

// --- a device lost while listening -------------------------------------------------------------

// uwb_devsim started on a link; ended with `how` (SIGTERM: it hangs up its end of the line;
// SIGKILL: the system closes the pseudo-terminal).
class LinkedEmulator {
public:
    // Builds the command line with the program first: {"rtls"} becomes the uwb_devsim path, rtls,
    // --link and the link.
    LinkedEmulator(Args const& args, std::string const& link)
        : child_(joined(joined({UWB_DEVSIM_PATH}, args), {"--link", link})) {
        // Waiting for the line with the device path means that the link can be opened once the
        // constructor returns.
        if (!child_.waitForLines(1, 5s)) {
            throw std::runtime_error("uwb_devsim printed no device path");
        }
    }
    void end(int how) {
        child_.sendSignal(how);
        // Returns after the process is gone, so the caller can take the device as lost.
        child_.finish(5s);
    }

private:
    ChildProcess child_;
};

struct LostCase {
    // Used as the test name. The hang-up and closed cases share one command, so a name made from
    // the arguments would occur twice.
    std::string name;
    Args devsim;
    Args command;
    int how;
};

class LostDevice : public ::testing::TestWithParam<LostCase> {};

TEST_P(LostDevice, ListenEndsWithStatusOneWithinTwoTimeouts) {
    TempDir const dir;
    std::string const link = dir.file("device");
    LinkedEmulator device(GetParam().devsim, link);
    // The time-out is set here because the time limit at the end of the test is reckoned from it.
    ChildProcess listener(uwbctl(joined({"--timeout", "500", "--port", link}, GetParam().command)));
    ASSERT_TRUE(listener.waitForLines(2, 5s));
    // Taken before the signal, so the emulator's own ending counts towards the measured time.
    auto const lost_at = std::chrono::steady_clock::now();
    device.end(GetParam().how);
    // Waits longer than the limit checked below, so that a listener that is merely slow fails with
    // its time and not by being cut off.
    auto const result = listener.finish(10s);
    auto const took = std::chrono::steady_clock::now() - lost_at;
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("uwbctl: device lost: " + link + "\n"), std::string::npos)
        << result.err;
    // Two time-outs of 500 ms, and room for a busy machine.
    EXPECT_LT(took, 2500ms);
}

TEST_P(LostDevice, ReconnectGoesOnWhenTheEmulatorIsBackOnTheSameLink) {
    TempDir const dir;
    std::string const link = dir.file("device");
    // Held by pointer so that this emulator can be destroyed and another started on the link while
    // the listener keeps running.
    auto device = std::make_unique<LinkedEmulator>(GetParam().devsim, link);
    ChildProcess listener(uwbctl(
        joined({"--timeout", "500", "--port", link}, joined(GetParam().command, {"--reconnect"}))));
    ASSERT_TRUE(listener.waitForLines(2, 5s));
    device->end(GetParam().how);
    // The old emulator has to be gone before a new one takes the same link.
    device.reset();
    // Counted once the old device has ended, so that line number before + 1 marks the first frame
    // from the new one.
    std::size_t const before = listener.lines().size();
    // Includes the start of the new emulator, which the limit below allows for.
    auto const back_at = std::chrono::steady_clock::now();
    device = std::make_unique<LinkedEmulator>(GetParam().devsim, link);
    ASSERT_TRUE(listener.waitForLines(before + 1, 10s)) << listener.errSoFar();
    auto const first_frame = std::chrono::steady_clock::now() - back_at;
    // Two more lines show that the listen really goes on after the first frame.
    ASSERT_TRUE(listener.waitForLines(before + 3, 5s));
    listener.sendSignal(SIGINT);
    auto const result = listener.finish(5s);
    EXPECT_EQ(result.status, 0) << result.err;
    // Exactly one message for the loss and one for the return, however many attempts to reopen the
    // port lie between them.
    EXPECT_EQ(occurrences(result.err, "uwbctl: device lost: " + link + "; waiting"), 1u)
        << result.err;
    EXPECT_EQ(occurrences(result.err, "uwbctl: device back: " + link + "\n"), 1u) << result.err;
    // One attempt a second, and the device's own start.
    EXPECT_LT(first_frame, 4s);
    // Puts the measured time into the test report as well, in whole milliseconds.
    RecordProperty("replug_to_first_frame_ms",
                   static_cast<int>(
                       std::chrono::duration_cast<std::chrono::milliseconds>(first_frame).count()));
}

// Both kinds of device, each lost in both ways.
INSTANTIATE_TEST_SUITE_P(
    Uwbctl, LostDevice,
    ::testing::Values(
        LostCase{"tracker_hang_up", {"rtls"}, {"rtls", "listen"}, SIGTERM},
        LostCase{"tracker_pty_closed", {"rtls"}, {"rtls", "listen"}, SIGKILL},
        LostCase{"beacon_hang_up", {"beacon", "--rate", "20"}, {"beacon", "listen"}, SIGTERM},
        LostCase{"beacon_pty_closed", {"beacon", "--rate", "20"}, {"beacon", "listen"}, SIGKILL}),
    [](auto const& info) { return info.param.name; });

// --- a beacon that keeps reporting ---------------------------------------------------------------

TEST(ReportingBeacon, EveryCommandSucceedsAtFiveHundredReportsPerSecond) {
    // 500 reports a second leave 2 ms from one to the next, so the answer to a command arrives
    // among reports.
    EmulatorProcess const beacon({"beacon", "--rate", "500"});
    std::vector<Args> const each{
        {"beacon", "info"},          {"beacon", "swap", "off"},
        {"beacon", "span", "1200"},  {"beacon", "ema", "4"},
        {"beacon", "slave-id", "1"}, {"beacon", "rs485", "--baud", "115200"},
        {"beacon", "mode", "binary"}};
    for (auto const& command : each) {
        // Each run opens the port at a different point in the flow of reports. Five attempts for
        // each of seven commands make 35 runs on one beacon.
        for (int attempt = 0; attempt < 5; ++attempt) {
            auto const result = runUwbctl(joined({"--port", beacon.path()}, command));
            EXPECT_EQ(result.status, 0) << velmora::tests::caseName(command) << ": " << result.err;
            // Looks at the second word, so each command in the list needs at least two. The
            // information line must not be mistaken for, or mixed with, a report.
            if (command[1] == "info") {
                EXPECT_EQ(result.out.rfind("MB-EMU", 0), 0u) << result.out;
            }
        }
    }
}

// --- paths that are no device --------------------------------------------------------------------

class NotADevice : public ::testing::TestWithParam<Args> {};

TEST_P(NotADevice, RefusedBeforeOpeningAndTheFileIsUntouched) {
    TempDir const dir;
    std::string const notes = dir.file("notes.txt");
    // The stream closes at the end of the statement, so size and modification time are settled
    // before they are read.
    std::ofstream(notes) << "calibration notes\n";
    struct stat before {};
    ASSERT_EQ(::stat(notes.c_str(), &before), 0);
    auto const result = runUwbctl(joined({"--port", notes}, GetParam()));
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, "uwbctl: cannot open " + notes + ": it is not a serial device\n");
    struct stat after {};
    ASSERT_EQ(::stat(notes.c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    // Writing the same bytes again would leave the size at 18 but move the modification time, so
    // the nanoseconds are compared too.
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    std::ifstream in(notes);
    // The extra parentheses keep the compiler from reading this line as the declaration of a
    // function.
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "calibration notes\n");
}

// Commands that set, read and listen are all included, since each of them must stop at the path.
INSTANTIATE_TEST_SUITE_P(Uwbctl, NotADevice,
                         ::testing::Values(Args{"beacon", "span", "1200"}, Args{"rtls", "config"},
                                           Args{"rtls", "listen"}, Args{"remote", "buzzer", "on"}),
                         [](auto const& info) { return velmora::tests::caseName(info.param); });

// --- a slow tracker ------------------------------------------------------------------------------

TEST(SlowTracker, ListenWaitsForItsUpdateTimeWithoutWarnings) {
    // Frames come every 1500 ms while the time-out is 200 ms, so more than seven time-outs pass
    // between two frames. The listen has to go by the tracker's update time to get both without a
    // complaint.
    EmulatorProcess const tracker({"rtls", "--update-ms", "1500"});
    auto const result =
        runUwbctl({"--timeout", "200", "--port", tracker.path(), "rtls", "listen", "--count", "2"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 2);
}

// --- a tracker that falls silent ----------------------------------------------------------------

// The stream is on and the port stays, but no line comes: one notice for the whole silence, not
// one per read time-out, and one again once frames came back and stopped again.
TEST(SilentTracker, OneNoticePerSilence) {
    // Lives in the test's own process, so that setSilent can be called while uwbctl is listening.
    RtlsEmulator tracker(RtlsEmulator::Role::Tracker);
    tracker.setPacing(
        velmora::devsim::LinePacing{velmora::devsim::LinePacing::Mode::Chunked, 115200});
    tracker.start();
    // Reads time out after 200 ms (twice the update time), the silence limit as well.
    ChildProcess listen(uwbctl(
        {"--timeout", "100", "--port", tracker.devicePath(), "rtls", "listen", "--seconds", "60"}));
    // Takes the whole error output so far, so the number can only grow and is compared with an
    // earlier one.
    auto const notices = [](std::string const& err) {
        return occurrences(err, "no frames from the tracker");
    };
    // Silences the tracker and waits for one notice more than before. It leaves the tracker
    // silent; the test itself switches the frames on again.
    auto const silence = [&](std::size_t notices_before) {
        tracker.setSilent(true);
        return listen.waitForErr(
            [&](std::string const& err) { return notices(err) > notices_before; }, 10s);
    };

    // Several frames first, so that the silence begins in a stream that is running.
    ASSERT_TRUE(listen.waitForLines(5, 10s)) << listen.errSoFar();
    // A slow start may already have brought a notice, so the checks count from here and not from
    // zero.
    std::size_t const first = notices(listen.errSoFar());
    ASSERT_TRUE(silence(first)) << listen.errSoFar();
    // Ten read time-outs more of silence bring no further notice.
    EXPECT_FALSE(
        listen.waitForErr([&](std::string const& err) { return notices(err) > first + 1; }, 2s));
    // The wait above has to run out its full 2 s. This confirms that the notice for the silence is
    // there exactly once.
    EXPECT_EQ(notices(listen.errSoFar()), first + 1) << listen.errSoFar();

    tracker.setSilent(false);
    std::size_t const heard = listen.lines().size();
    // Frames must really flow again, or the next silence would be only the rest of the first.
    ASSERT_TRUE(listen.waitForLines(heard + 5, 10s)) << listen.errSoFar();
    // Counted anew, because the second silence has to bring a notice of its own.
    std::size_t const second = notices(listen.errSoFar());
    ASSERT_TRUE(silence(second)) << listen.errSoFar();
    EXPECT_EQ(notices(listen.errSoFar()), second + 1) << listen.errSoFar();

    // The 60 s given to the listen are only an upper limit; the signal ends it earlier.
    listen.sendSignal(SIGINT);
    auto const end = listen.finish(10s);
    EXPECT_EQ(end.status, 0) << end.err;
}

// --- command-line manners ------------------------------------------------------------------------

TEST(Manners, VersionIsPrinted) {
    auto const result = runUwbctl({"--version"});
    EXPECT_EQ(result.status, 0);
    // Fixes the major version only, so a new minor version does not break the test.
    EXPECT_EQ(result.out.rfind("uwbctl 1.", 0), 0u) << result.out;
}

// Neither directory exists, and pointing both roots there keeps the machine's real ports out of
// the result.
TEST(Manners, PortsWithoutAnyDeviceSaysSo) {
    TempDir const dir;
    auto const result =
        runUwbctl({"ports", "--dev-root", dir.file("dev"), "--sys-root", dir.file("sys")});
    // Finding nothing is not an error. The notice goes to the error output, and the list itself
    // stays empty.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("uwbctl: no serial device found"), std::string::npos) << result.err;
}

// One run in simulation is enough, as the refusal depends on the device's role alone.
TEST(Manners, StreamOnIsRefusedOnAnAnchor) {
    auto const result = runUwbctl({"--simulate", "anchor", "rtls", "stream", "on"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("the device is an anchor; the tracker stream applies to trackers "
                              "only\n"),
              std::string::npos)
        << result.err;
}

TEST(Manners, BeaconListenWithoutAnyReportExitsOne) {
    EmulatorProcess const beacon({"beacon", "--rate", "0"});
    auto const result = runUwbctl(
        {"--timeout", "100", "--port", beacon.path(), "beacon", "listen", "--seconds", "0.5"});
    // The port works and the time runs out as asked, yet a listen that got no report fails. With
    // reports, the same end gives status 0.
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("the beacon sent no position report"), std::string::npos)
        << result.err;
}

TEST(Manners, TextLinesWhereFramesAreExpectedGetOneHint) {
    // Sends text although the command below does not ask for text mode.
    ScriptedLine const device({}, "FM\t1234.5\t10.0\n");
    auto const result = runUwbctl(
        {"--timeout", "100", "--port", device.path(), "beacon", "listen", "--seconds", "0.5"});
    EXPECT_EQ(occurrences(result.err, "the beacon seems to send text lines; try --mode text"), 1u)
        << result.err;
    // A single newline means that the hint is the only line, with no complaint for each line that
    // could not be read.
    EXPECT_EQ(occurrences(result.err, "\n"), 1u) << result.err;
}

TEST(Manners, RepeatedLinesAreShownOnceASecondWithTheCountLeftOut) {
    // The length has to be given, because the bytes begin with a zero and the string would
    // otherwise end up empty.
    std::string const text_ack("\x00\x01\x00\x15", 4);
    // Gives the same reply to whatever it receives. The reply is captured by reference, so it has
    // to be declared before the device. The reports carry "abc" where a number belongs, so each is
    // skipped with a message.
    ScriptedLine const device(
        [&](std::string const&) {
            return text_ack;  // NOLINT(performance-no-automatic-move): a copy for each call
        },
        "FM\tabc\t1\n");
    auto const result = runUwbctl({"--timeout", "100", "--port", device.path(), "beacon", "listen",
                                   "--mode", "text", "--seconds", "1.5"});
    std::size_t const shown = occurrences(result.err, "skipped a position report without a number");
    // At one message a second, a run of 1.5 s shows it at about 0 s and 1 s, which makes two. A
    // third is allowed for timing.
    EXPECT_GE(shown, 2u) << result.err;
    EXPECT_LE(shown, 3u) << result.err;
    EXPECT_NE(result.err.find("more like this left out)"), std::string::npos) << result.err;
}

}  // namespace
