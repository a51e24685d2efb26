// Record a session with uwbctl --record, replay it with uwb_devsim replay, and run uwbctl against
// the replay: the same frames with the same values and bytes, at the recorded pace or fast, the
// same results for recorded commands, and a mismatch message for a different command.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <portlink/Capture.h>

#include <tests/support/ChildProcess.h>
#include <tests/tools/Uwbctl.h>

using velmora::portlink::Capture;
using velmora::portlink::CaptureBytes;
using velmora::portlink::CaptureKind;
using velmora::tests::ChildProcess;
using velmora::tests::ChildResult;
using velmora::tests::runUwbctl;
using velmora::tests::uwbctl;

namespace {

using Args = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// A folder of its own for each test's captures.
class ReplayTest : public ::testing::Test {
protected:
    // mkdtemp writes the generated suffix into its argument, so the pattern is a writable array
    // and not a pointer to a literal. The ASSERT leaves SetUp before dir_ is set, and gtest then
    // skips the test body.
    void SetUp() override {
        char pattern[] = "/tmp/replay_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    // Runs through a shell; the single quotes keep the folder path one word. The exit status is
    // ignored, so a failed removal doesn't fail the test.
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string file(std::string const& name) const { return dir_ + "/" + name; }

    // Uses EXPECT because ASSERT only works in functions returning void. After a parse error the
    // test is already marked failed, and the caller goes on with an empty Capture.
    static Capture readCapture(std::string const& path) {
        auto parsed = velmora::portlink::readCaptureFile(path);
        EXPECT_TRUE(parsed.capture) << path << ": " << parsed.error.describe();
        return parsed.capture.value_or(Capture{});
    }

    std::string dir_;
};

// uwb_devsim replay as a child process; the first line it prints is the device path.
class Replay {
public:
    // Starts the child and blocks until the device path is printed, so the caller can hand path()
    // to --port at once. If no line comes within five seconds, path_ stays empty.
    explicit Replay(Args args) : child_(withProgram(std::move(args))) {
        if (child_.waitForLines(1, std::chrono::seconds(5))) {
            path_ = child_.lines().front();
        }
    }
    std::string const& path() const { return path_; }
    // Stops the replay and returns what it printed.
    ChildResult stop() {
        // The signal must go out before finish(), which waits up to five seconds for the end.
        // Tests search the returned err for mismatch reports.
        child_.sendSignal(SIGTERM);
        return child_.finish(std::chrono::seconds(5));
    }

private:
    // {"x.capture", "--fast"} becomes {UWB_DEVSIM_PATH, "replay", "x.capture", "--fast"}: the
    // second insert goes to begin() + 1 to land behind the program. Static, since it runs in the
    // initializer list before the members exist.
    static Args withProgram(Args args) {
        args.insert(args.begin(), UWB_DEVSIM_PATH);
        args.insert(args.begin() + 1, "replay");
        return args;
    }
    ChildProcess child_;
    std::string path_;
};

// A listening uwbctl whose output lines are stamped with their arrival time.
struct TimedLines {
    std::vector<std::string> lines;
    // times[i] belongs to lines[i]. It is shorter than lines or the requested count when a wait
    // ran out, so check its size before indexing.
    std::vector<Clock::time_point> times;
    int status = -1;
    std::string err;
};

TimedLines listen(Args const& args, std::size_t count, std::chrono::seconds limit) {
    TimedLines result;
    ChildProcess child(uwbctl(args));
    for (std::size_t n = 1; n <= count; ++n) {
        if (!child.waitForLines(n, limit)) {
            break;
        }
        result.times.push_back(Clock::now());
    }
    auto const end = child.finish(limit);
    // Read after finish(), so that lines printed beyond the counted ones are included too.
    result.lines = child.lines();
    result.status = end.status;
    result.err = end.err;
    return result;
}

// "a\nb" and "a\nb\n" both give {"a", "b"}: a final newline adds no empty line, while an empty
// line in the middle is kept. Empty text gives no lines.
std::vector<std::string> linesOf(std::string const& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t const end = text.find('\n', pos);
        // Without a last newline, end is npos and the length end - pos is huge; substr cuts it to
        // the rest of the text.
        lines.push_back(text.substr(pos, end - pos));
        pos = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// The lines with the host's time stamp at their start taken out: a replay is heard at another
// time than the recording, everything else must be the same.
std::vector<std::string> withoutHostTimes(std::vector<std::string> lines) {
    // "2026-12-15T11:55:29.519391Z": 27 characters.
    auto const stamped = [](std::string const& line) {
        // The size test comes first because it guards the indexing up to 26. Only the separators
        // are checked, not the digits.
        return line.size() >= 27 && line[4] == '-' && line[10] == 'T' && line[19] == '.' &&
               line[26] == 'Z';
    };
    for (auto& line : lines) {
        if (stamped(line)) {
            line.replace(0, 27, "<time>");
        }
    }
    return lines;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Gaps between consecutive times, in seconds, sorted.
std::vector<double> sortedGaps(std::vector<double> const& times) {
    // n times give n - 1 gaps, so fewer than two times give none: {0.0, 0.1, 0.4} gives about
    // {0.1, 0.3}. Sorting is what lets median() pick by index.
    std::vector<double> gaps;
    for (std::size_t i = 1; i < times.size(); ++i) {
        gaps.push_back(times[i] - times[i - 1]);
    }
    std::sort(gaps.begin(), gaps.end());
    return gaps;
}

// Needs sorted input. For an even count it takes the upper of the two middle values: of four,
// index 2. With 200 frames there are 199 gaps and it takes index 99, the exact middle.
double median(std::vector<double> const& sorted) {
    return sorted.empty() ? 0.0 : sorted[sorted.size() / 2];
}

// Times (s) of the device's lines that the host read, from a capture.
std::vector<double> deviceLineTimes(Capture const& capture) {
    std::vector<double> times;
    for (auto const& record : capture.records) {
        // Records of 40 bytes or fewer are left out; 41 is the shortest that counts. Each record
        // gives one time, so the result matches printed frames one to one only while a record
        // holds one whole line.
        if (record.kind == CaptureKind::DeviceSent && record.bytes.size() > 40) {
            times.push_back(static_cast<double>(record.time_us) / 1e6);
        }
    }
    return times;
}

// Joins the records and drops their times and borders, so a device message read in one piece
// equals the same message read in two: 01 then 02 compares equal to 01 02.
CaptureBytes deviceBytes(Capture const& capture) {
    CaptureBytes bytes;
    for (auto const& record : capture.records) {
        if (record.kind == CaptureKind::DeviceSent) {
            bytes.insert(bytes.end(), record.bytes.begin(), record.bytes.end());
        }
    }
    return bytes;
}

// One recording serves as the reference for two replays, first paced and then with --fast. The
// same listen arguments are used in all three runs, so the printed lines can be compared directly.
TEST_F(ReplayTest, TrackerStreamReplaysTheSameFramesAtTheRecordedPaceOrFast) {
    constexpr std::size_t kFrames = 200;
    Args const listen_args = {"rtls", "listen", "--count", std::to_string(kFrames)};
    Args recording = {"--simulate", "--record", file("tracker.capture")};
    recording.insert(recording.end(), listen_args.begin(), listen_args.end());
    // 20 s of stream at 10 frames a second.
    auto const recorded = velmora::tests::runChild(uwbctl(recording), std::chrono::seconds(60));
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    Capture const capture = readCapture(file("tracker.capture"));
    EXPECT_EQ(capture.header.device, "rtls");
    auto const recorded_times = deviceLineTimes(capture);
    // The capture may hold more device lines than the listener printed, hence "at least". It also
    // has to be fatal: the next lines index up to kFrames - 1 and copy kFrames entries.
    ASSERT_GE(recorded_times.size(), kFrames);
    // The frames the listener printed, from its first to its last.
    double const recorded_span = recorded_times[kFrames - 1] - recorded_times[0];
    double const recorded_median = median(
        sortedGaps(std::vector<double>(recorded_times.begin(), recorded_times.begin() + kFrames)));

    {
        // The block ends this replay before the fast one starts on the same capture.
        Replay replay({file("tracker.capture")});
        ASSERT_FALSE(replay.path().empty());
        Args args = {"--port", replay.path()};
        args.insert(args.end(), listen_args.begin(), listen_args.end());
        auto const heard = listen(args, kFrames, std::chrono::seconds(60));
        ASSERT_EQ(heard.status, 0) << heard.err;
        EXPECT_EQ(withoutHostTimes(heard.lines), withoutHostTimes(linesOf(recorded.out)));
        // Must stop the test on a short result, since times.back() below needs at least one entry.
        ASSERT_EQ(heard.times.size(), kFrames);
        std::vector<double> times;
        for (auto const& t : heard.times) {
            // Counted from the first line's arrival, so the start-up of the two processes doesn't
            // distort the span.
            times.push_back(seconds(t - heard.times.front()));
        }
        double const span = times.back();
        // The span catches drift over the whole stream, the median a wrong typical gap. At ten
        // frames a second, 200 frames span 19.9 s, which allows about 2 s either way, and a 0.1 s
        // median allows 0.01 s.
        EXPECT_NEAR(span, recorded_span, 0.1 * recorded_span);
        EXPECT_NEAR(median(sortedGaps(times)), recorded_median, 0.1 * recorded_median);
        auto const end = replay.stop();
        EXPECT_EQ(end.err.find("expected host bytes"), std::string::npos) << end.err;
    }
    {
        Replay replay({file("tracker.capture"), "--fast"});
        Args args = {"--port", replay.path()};
        args.insert(args.end(), listen_args.begin(), listen_args.end());
        auto const start = Clock::now();
        auto const heard = listen(args, kFrames, std::chrono::seconds(60));
        double const took = seconds(Clock::now() - start);
        ASSERT_EQ(heard.status, 0) << heard.err;
        EXPECT_EQ(withoutHostTimes(heard.lines), withoutHostTimes(linesOf(recorded.out)));
        // took covers the child's whole run, start-up included. For a 19.9 s recording the bound
        // is just under 5 s.
        EXPECT_LT(took, recorded_span / 4) << "recorded " << recorded_span << " s";
    }
}

struct BeaconCase {
    char const* name;
    Args listen;
};

class BeaconReplay : public ReplayTest, public ::testing::WithParamInterface<BeaconCase> {};

// Records the emulator, then records again while listening to the replay. Comparing the two
// captures finds byte differences that the printed lines might not show.
TEST_P(BeaconReplay, FramesComeBackByteExact) {
    Args recording = {"--simulate", "--record", file("beacon.capture")};
    recording.insert(recording.end(), GetParam().listen.begin(), GetParam().listen.end());
    auto const recorded = runUwbctl(recording);
    ASSERT_EQ(recorded.status, 0) << recorded.err;

    Replay replay({file("beacon.capture"), "--fast"});
    Args args = {"--port", replay.path(), "--record", file("again.capture")};
    args.insert(args.end(), GetParam().listen.begin(), GetParam().listen.end());
    auto const heard = runUwbctl(args);
    ASSERT_EQ(heard.status, 0) << heard.err;
    EXPECT_EQ(withoutHostTimes(linesOf(heard.out)), withoutHostTimes(linesOf(recorded.out)));
    // What the host read from the replay is what it read from the device, byte for byte.
    EXPECT_EQ(deviceBytes(readCapture(file("again.capture"))),
              deviceBytes(readCapture(file("beacon.capture"))));
    // The replay is stopped only after the listener has ended, so its err covers the whole
    // exchange.
    auto const end = replay.stop();
    EXPECT_EQ(end.err.find("expected host bytes"), std::string::npos) << end.err;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, BeaconReplay,
    ::testing::Values(BeaconCase{"Binary", {"beacon", "listen", "--count", "40"}},
                      BeaconCase{"Text", {"beacon", "listen", "--mode", "text", "--count", "40"}}),
    [](auto const& info) { return std::string(info.param.name); });

struct SessionCase {
    char const* name;
    Args simulate;  // global options that reach the emulator
    Args command;   // the recorded command
    Args other;     // a different command of the same device
};

class RecordedSession : public ReplayTest, public ::testing::WithParamInterface<SessionCase> {};

// One replay process serves two uwbctl runs, the recorded command and then another one, so it is
// started with --loop.
TEST_P(RecordedSession, ReplaysAgainstTheSameCommandAndReportsAnother) {
    auto const& c = GetParam();
    Args recording = c.simulate;
    recording.insert(recording.end(), {"--record", file("session.capture")});
    recording.insert(recording.end(), c.command.begin(), c.command.end());
    auto const recorded = runUwbctl(recording);
    ASSERT_EQ(recorded.status, 0) << recorded.err;

    Replay replay({file("session.capture"), "--loop"});
    Args same = {"--port", replay.path()};
    same.insert(same.end(), c.command.begin(), c.command.end());
    auto const again = runUwbctl(same);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, recorded.out);

    Args other = {"--port", replay.path(), "--timeout", "300"};
    other.insert(other.end(), c.other.begin(), c.other.end());
    // The result is dropped on purpose: this run only has to send bytes the capture doesn't
    // contain, and the verdict is read from the replay's err.
    runUwbctl(other);
    auto const end = replay.stop();
    EXPECT_NE(end.err.find(": expected host bytes "), std::string::npos) << end.err;
    // First and last occurrence being the same means exactly one report. It relies on the check
    // above, because with no report both searches give npos and would also be equal.
    EXPECT_EQ(end.err.find("expected host bytes"), end.err.rfind("expected host bytes"))
        << "only the different command is reported: " << end.err;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, RecordedSession,
    ::testing::Values(
        SessionCase{
            "RtlsConfig", {"--simulate"}, {"rtls", "config"}, {"rtls", "set", "led", "off"}},
        SessionCase{"RtlsSetLabel",
                    {"--simulate"},
                    {"rtls", "set", "label", "A2B"},
                    {"rtls", "set", "label", "A2C"}},
        SessionCase{"BeaconInfo", {"--simulate"}, {"beacon", "info"}, {"beacon", "ema", "8"}}),
    [](auto const& info) { return std::string(info.param.name); });

// text is the complete file content, and message only a part of the expected error.
struct DamagedCase {
    char const* name;
    std::string text;
    char const* message;
};

class DamagedReplay : public ReplayTest, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedReplay, EndsWithStatusTwoNamingTheLine) {
    {
        // The inner block closes the stream, so the text is on disk before the child reads it.
        std::ofstream out(file("damaged.capture"));
        out << GetParam().text;
    }
    auto const result = velmora::tests::runChild(
        {UWB_DEVSIM_PATH, "replay", file("damaged.capture")}, std::chrono::seconds(10));
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");  // no device path: nothing was played
    EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
}

std::string const kHeader =
    "velmora-capture 1\nline: 115200 8N1 none\nstart: 2026-12-15T09:41:02.512034Z\n";

// "Missing" still creates the file, with zero bytes in it. TruncatedRecord ends inside a quoted
// string, with neither a closing quote nor a newline.
INSTANTIATE_TEST_SUITE_P(
    Table, DamagedReplay,
    ::testing::Values(
        DamagedCase{"WrongVersion", "velmora-capture 7\n", "line 1: format version '7'"},
        DamagedCase{"BadHex", kHeader + "0 O\n5 H 91 DF EG\n", "line 5: bad hex byte 'EG'"},
        DamagedCase{"TimeGoingBack", kHeader + "0 O\n900 D 01\n800 D 02\n",
                    "line 6: time goes back"},
        DamagedCase{"TruncatedRecord", kHeader + "0 O\n5 D \"CONFIG:STA", "line 5: truncated"},
        DamagedCase{"Missing", "", "line 1: empty file"}),
    [](auto const& info) { return std::string(info.param.name); });

}  // namespace
