// The replay schedule on made-up times: answers wait for the host's command, recorded gaps count
// from the host's action, mismatches are reported once the host is quiet, and the replay goes on.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include <portlink/CapturePlayer.h>

namespace velmora::portlink {
namespace {

using Clock = CapturePlayer::Clock;
using std::chrono::milliseconds;

Capture captureOf(std::string const& records) {
    auto parsed = parseCapture(
        "velmora-capture 1\nline: 115200 8N1 none\nstart: 2026-12-15T09:41:02Z\n" + records);
    EXPECT_TRUE(parsed.capture) << parsed.error.describe();
    return parsed.capture.value_or(Capture{});
}

// O, the configuration request, its two answer lines, a stream line 100 ms later.
std::string const kSession =
    "1000 O\n"
    "5000 H 91 DF E7\n"
    "9000 D \"CONFIG:START\\n\"\n"
    "10000 D \"CONFIG:END\\n\"\n"
    "110000 D \"0,1,2,3\\n\"\n";

class CapturePlayerTest : public ::testing::Test {
protected:
    // Times handed to the player are offsets from this made-up instant, so the tests neither sleep
    // nor depend on the real clock.
    Clock::time_point const t0 = Clock::time_point() + std::chrono::hours(1);
    // The same bytes as the H record of kSession; writing them is what releases the answers.
    CaptureBytes const request{0x91, 0xDF, 0xE7};
};

TEST_F(CapturePlayerTest, AnswersWaitForTheHostAndKeepTheirRecordedGaps) {
    CapturePlayer player(captureOf(kSession), {});
    EXPECT_TRUE(player.advance(t0).empty());  // the host has not opened the port
    player.hostOpened(t0);
    EXPECT_TRUE(player.advance(t0).empty());  // waits for the request
    ASSERT_TRUE(player.awaitedHostBytes());
    EXPECT_EQ(player.awaitedHostBytes()->bytes, request);

    Clock::time_point const sent = t0 + milliseconds(700);  // the host is slower than recorded
    // The request arrives in two pieces, and the answers must stay back until its third byte is
    // in.
    player.hostWrote(request.data(), 2, sent - milliseconds(1));
    EXPECT_TRUE(player.advance(sent).empty());  // one byte still missing
    player.hostWrote(request.data() + 2, 1, sent);
    auto const out = player.advance(sent);
    ASSERT_EQ(out.size(), 3u);
    // Gaps count from the moment the request was complete. It was recorded at 5000 us and the
    // outputs at 9000, 10000 and 110000 us, which gives 4, 5 and 105 ms after `sent`, whatever the
    // host's own delay of 700 ms.
    EXPECT_EQ(out[0].due, sent + milliseconds(4));
    EXPECT_EQ(out[1].due, sent + milliseconds(5));
    EXPECT_EQ(out[2].due, sent + milliseconds(105));
    EXPECT_EQ(out[2].line, 8u);
    EXPECT_TRUE(player.finished());
    EXPECT_TRUE(player.takeMismatches().empty());
}

TEST_F(CapturePlayerTest, SpeedDividesGapsAndFastDropsThemButKeepsTheLineTime) {
    CapturePlayer doubled(captureOf(kSession), {2.0, false, 0});
    doubled.hostOpened(t0);
    doubled.hostWrote(request.data(), 3, t0);
    auto const scaled = doubled.advance(t0);
    ASSERT_EQ(scaled.size(), 3u);
    // The recorded gap of 105 ms at double speed is 52.5 ms.
    EXPECT_EQ(scaled[2].due, t0 + std::chrono::microseconds(52500));

    // Here the recorded gaps are dropped, but a line rate is given, so outputs are still spaced by
    // the time their bytes take at 10 bits a byte: 13 bytes need about 1.128 ms.
    CapturePlayer fast(captureOf(kSession), {1.0, true, 115200});
    fast.hostOpened(t0);
    fast.hostWrote(request.data(), 3, t0);
    auto const quick = fast.advance(t0);
    ASSERT_EQ(quick.size(), 3u);
    EXPECT_EQ(quick[0].due, t0);
    // Each output starts when the one before has crossed the line (13 bytes at 115200 baud).
    EXPECT_EQ(quick[1].due, t0 + std::chrono::nanoseconds(13 * 10 * 1000000000LL / 115200));
}

TEST_F(CapturePlayerTest, OtherHostBytesAreReportedOnceQuietAndTheReplayGoesOn) {
    CapturePlayer player(captureOf(kSession), {1.0, true, 0});
    player.hostOpened(t0);
    CaptureBytes const other{0x11, 0x01, 0x45, 0x00};
    player.hostWrote(other.data(), other.size(), t0);
    // After 10 ms the host may still be in the middle of writing, so the player neither reports
    // nor moves on; wakeUp() names the time at which it will.
    EXPECT_TRUE(player.advance(t0 + milliseconds(10)).empty());
    ASSERT_TRUE(player.wakeUp());
    EXPECT_EQ(*player.wakeUp(), t0 + CapturePlayer::kMismatchQuiet);
    // Advancing at exactly the wake-up time is enough to close the mismatch and release the
    // answers.
    auto const out = player.advance(*player.wakeUp());
    EXPECT_EQ(out.size(), 3u);  // the recorded answers all the same
    auto const mismatches = player.takeMismatches();
    ASSERT_EQ(mismatches.size(), 1u);
    EXPECT_EQ(mismatches[0].describe(), "line 5: expected host bytes 91 DF E7, got 11 01 45 00");

    // The capture is used up by now, so a further byte has no record to be compared with and gets
    // a message without a line number. The list holds this one alone because the earlier call took
    // the first mismatch out.
    uint8_t const late = 0x42;
    player.hostWrote(&late, 1, t0 + milliseconds(200));
    player.advance(t0 + milliseconds(300));
    auto const after = player.takeMismatches();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].describe(), "host bytes after the end of the capture: 42");
}

TEST_F(CapturePlayerTest, DeviceBytesAfterAHostFlushKeepTheirGapUpToTheGuard) {
    // Gaps are dropped in this mode except after a flush. The 100 ms between the first F and 02
    // are cut to kFlushGuard, while the 500 us between the second F and 03 are short enough to be
    // kept whole. The 1000 us before each flush vanish, so the third output is due 500 us after
    // the second.
    CapturePlayer player(captureOf("0 D 01\n"
                                   "1000 F\n"
                                   "101000 D 02\n"
                                   "102000 F\n"
                                   "102500 D 03\n"),
                         {1.0, true, 0});
    player.hostOpened(t0);
    auto const out = player.advance(t0);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].due, t0);
    EXPECT_EQ(out[1].due, t0 + CapturePlayer::kFlushGuard);
    EXPECT_EQ(out[2].due, out[1].due + std::chrono::microseconds(500));
}

TEST_F(CapturePlayerTest, ARestartWaitsForTheNextOpen) {
    CapturePlayer player(captureOf("0 D \"hello\\n\"\n"), {});
    player.hostOpened(t0);
    EXPECT_EQ(player.advance(t0).size(), 1u);
    EXPECT_TRUE(player.finished());
    // A restart alone releases nothing, although the port was opened before; the replay then
    // counts from the new open, at 20 ms, not from the old one.
    player.restart();
    EXPECT_TRUE(player.advance(t0 + milliseconds(10)).empty());
    player.hostOpened(t0 + milliseconds(20));
    auto const again = player.advance(t0 + milliseconds(20));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].due, t0 + milliseconds(20));
}

}  // namespace
}  // namespace velmora::portlink
