// Which positions go to the broker under a rate cap, a dead band and a heartbeat: the newest
// always, never an older one after a newer one, the last one before a pause too.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <uwbd/PublishPolicy.h>

namespace velmora::uwbd {
namespace {

using Clock = PublishPolicy::Clock;
using Point = PublishPolicy::Point;
using std::chrono::milliseconds;

struct Frame {
    int at_ms;
    std::optional<Point> where;
};

// Frames every `step_ms` from `from_ms` for `count` frames, moving `move_mm` along x each time.
std::vector<Frame> frames(int from_ms, int step_ms, int count, double move_mm, double start_x = 0) {
    std::vector<Frame> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        out.push_back({from_ms + i * step_ms, Point{start_x + i * move_mm, 0, 0}});
    }
    return out;
}

// Offers the frames (payload: the frame's index) and asks for what is due every 100 ms, as uwbd's
// device thread does, until `until_ms`; returns the indexes sent, in order.
std::vector<int> sentOf(PublishPolicySettings settings, std::vector<Frame> const& offered,
                        int until_ms) {
    PublishPolicy policy(settings);
    Clock::time_point const start{};
    std::vector<int> sent;
    auto const take = [&](std::optional<std::string> payload) {
        if (payload) {
            sent.push_back(std::stoi(*payload));
        }
    };
    std::size_t next = 0;
    for (int now = 0; now <= until_ms; ++now) {
        for (; next < offered.size() && offered[next].at_ms == now; ++next) {
            take(
                policy.offer(offered[next].where, std::to_string(next), start + milliseconds(now)));
        }
        if (now % 100 == 0) {
            take(policy.due(start + milliseconds(now)));
        }
    }
    EXPECT_EQ(policy.skipped() + sent.size(), offered.size()) << "every position is accounted for";
    return sent;
}

bool increasing(std::vector<int> const& sent) {
    for (std::size_t i = 1; i < sent.size(); ++i) {
        if (sent[i] <= sent[i - 1]) {
            return false;
        }
    }
    return true;
}

TEST(PublishPolicy, WithoutSettingsEveryPositionGoesOut) {
    auto const sent = sentOf({}, frames(0, 10, 50, 0), 1000);
    EXPECT_EQ(sent.size(), 50u);
}

TEST(PublishPolicy, ARateCapSendsTheNewestAndTheLastBeforeAPause) {
    // 100 Hz for 2 s under a cap of 10 a second, then the tracker pauses.
    auto const sent = sentOf({10, 0, 10}, frames(0, 10, 200, 5), 3000);
    EXPECT_GE(sent.size(), 19u);
    EXPECT_LE(sent.size(), 21u) << "at most 10 a second";
    EXPECT_TRUE(increasing(sent)) << "never an older position after a newer one";
    EXPECT_EQ(sent.front(), 0);
    EXPECT_EQ(sent.back(), 199) << "the last position before the pause is sent";
}

TEST(PublishPolicy, ADeadBandSkipsATagStandingStillButKeepsAHeartbeat) {
    // 10 Hz: 5 s standing still, then 1 s moving 100 mm a frame.
    auto offered = frames(0, 100, 50, 0);
    auto const moving = frames(5000, 100, 10, 100, 1000);
    offered.insert(offered.end(), moving.begin(), moving.end());
    auto const sent = sentOf({0, 50, 1}, offered, 6000);

    std::vector<int> still, moved;
    for (int index : sent) {
        (index < 50 ? still : moved).push_back(index);
    }
    EXPECT_GE(still.size(), 5u) << "one a second while standing still";
    EXPECT_LE(still.size(), 6u);
    EXPECT_EQ(moved.size(), 10u) << "every frame that moved";
    EXPECT_TRUE(increasing(sent));
}

TEST(PublishPolicy, AFrameWithoutAPositionCountsAsAChangeOnlyOnce) {
    std::vector<Frame> offered{
        {0, Point{0, 0, 0}}, {100, std::nullopt}, {200, std::nullopt}, {300, Point{0, 0, 0}}};
    EXPECT_EQ(sentOf({0, 50, 10}, offered, 400), (std::vector<int>{0, 1, 3}));
}

TEST(PublishPolicy, BackNearTheLastPositionSentDropsWhatWasHeldBack) {
    // Capped at 1 a second with a 50 mm dead band: a jump away and back within the second.
    std::vector<Frame> offered{
        {0, Point{0, 0, 0}}, {100, Point{500, 0, 0}}, {200, Point{10, 0, 0}}};
    EXPECT_EQ(sentOf({1, 50, 10}, offered, 2000), (std::vector<int>{0}));
}

TEST(PublishPolicy, TheLastPositionHeldIsSentWhenReadingEnds) {
    PublishPolicy policy({1, 0, 10});
    Clock::time_point const start{};
    ASSERT_TRUE(policy.offer(Point{0, 0, 0}, "first", start));
    EXPECT_FALSE(policy.offer(Point{100, 0, 0}, "last", start + milliseconds(200)));
    EXPECT_FALSE(policy.due(start + milliseconds(300))) << "not yet due under the cap";
    EXPECT_EQ(policy.takeHeld(start + milliseconds(300)), "last");
    EXPECT_FALSE(policy.takeHeld(start + milliseconds(300))) << "sent once";
}

}  // namespace
}  // namespace velmora::uwbd
