// Zones: depth inside a polygon, and the enter/leave events of walks across borders with noise,
// dwell and a lost tag.

#include <tracking/ZoneTracker.h>

#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::tracking {
namespace {

// Two rooms side by side, 4 m x 4 m each, sharing the wall x = 4 m; the store only up to 2.5 m.
std::vector<Zone> twoRooms() {
    return {
        Zone{"office", {{0, 0}, {4000, 0}, {4000, 4000}, {0, 4000}}, std::nullopt, std::nullopt},
        Zone{"store", {{4000, 0}, {8000, 0}, {8000, 4000}, {4000, 4000}}, 0.0, 2500.0}};
}

TEST(Zone, DepthIsPositiveInsideAndCountsTheHeightRange) {
    auto const zones = twoRooms();
    EXPECT_NEAR(depthInside(zones[0], {1000, 2000, 0}), 1000, 1e-9);
    EXPECT_NEAR(depthInside(zones[0], {5000, 2000, 0}), -1000, 1e-9);
    EXPECT_NEAR(depthInside(zones[1], {6000, 2000, 2000}), 500, 1e-9);   // 0.5 m below the top
    EXPECT_NEAR(depthInside(zones[1], {6000, 2000, 3000}), -500, 1e-9);  // above it
    // A concave L: the notch is outside.
    Zone const l{"l",
                 {{0, 0}, {4000, 0}, {4000, 1000}, {1000, 1000}, {1000, 4000}, {0, 4000}},
                 std::nullopt,
                 std::nullopt};
    EXPECT_LT(depthInside(l, {3000, 3000, 0}), 0);
    EXPECT_GT(depthInside(l, {500, 3000, 0}), 0);
    EXPECT_LT(depthInside(Zone{"line", {{0, 0}, {1000, 0}}, std::nullopt, std::nullopt}, {}), 0);
}

struct ZoneWalk {
    char const* name;
    std::function<Vec3(double)> path;  // site frame, mm, at 10 Hz for `seconds`
    double seconds;
    double noise_mm;
    std::vector<std::string> events;  // "+office", "-office", ... in order
    std::vector<std::string> final_zones;
};

void PrintTo(ZoneWalk const& c, std::ostream* os) {
    *os << c.name;
}

class ZoneWalkTest : public ::testing::TestWithParam<ZoneWalk> {};

TEST_P(ZoneWalkTest, GivesEachCrossingOnce) {
    ZoneWalk const& c = GetParam();
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0, c.noise_mm);
    ZoneTracker tracker(twoRooms(), ZoneSettings{200, 1.0});
    std::vector<std::string> events;
    for (int frame = 0; frame <= static_cast<int>(c.seconds * 10); ++frame) {
        double const t = frame * 0.1;
        Vec3 const p = c.path(t) + Vec3{noise(random), noise(random), 0};
        for (auto const& e : tracker.update(frame, t, p)) {
            events.push_back((e.kind == ZoneEvent::Kind::Enter ? "+" : "-") + e.zone);
        }
    }
    EXPECT_EQ(events, c.events);
    ASSERT_TRUE(tracker.currentZones());
    EXPECT_EQ(*tracker.currentZones(), c.final_zones);
}

INSTANTIATE_TEST_SUITE_P(
    Walks, ZoneWalkTest,
    ::testing::Values(ZoneWalk{"StartsInside",
                               [](double) {
                                   return Vec3{2000, 2000, 1000};
                               },
                               3,
                               50,
                               {"+office"},
                               {"office"}},
                      // From one room into the other at 1 m/s: the leave comes before the enter.
                      ZoneWalk{"Crossing",
                               [](double t) {
                                   return Vec3{2000 + 1000 * t, 2000, 1000};
                               },
                               5,
                               50,
                               {"+office", "-office", "+store"},
                               {"store"}},
                      // Along the wall, 100 mm into the store, with 80 mm of noise: no flicker.
                      ZoneWalk{"BorderWalk",
                               [](double t) {
                                   return Vec3{t < 2 ? 6000.0 : 4100.0, 500 + 300 * t, 1000};
                               },
                               10,
                               80,
                               {"+store"},
                               {"store"}},
                      // Into the office for half a second only: shorter than the dwell, no event.
                      ZoneWalk{"ShortVisit",
                               [](double t) {
                                   return Vec3{t < 2 || t > 2.5 ? 6000.0 : 3000.0, 2000, 1000};
                               },
                               5,
                               30,
                               {"+store"},
                               {"store"}},
                      // Up a ladder in the store: out of its height range.
                      ZoneWalk{"Climb",
                               [](double t) {
                                   return Vec3{6000, 2000, t < 2 ? 1000 : 1000 + 1000 * (t - 2)};
                               },
                               6,
                               0,
                               {"+store", "-store"},
                               {}}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(ZoneTracker, IsUnknownWhileLostAndDoesNotEnterTwice) {
    ZoneTracker tracker(twoRooms(), ZoneSettings{200, 0.5});
    EXPECT_FALSE(tracker.currentZones()) << "unknown before the first position";
    std::vector<ZoneEvent> events;
    auto feed = [&](int seq, double t, Vec3 p) {
        auto const more = tracker.update(seq, t, p);
        events.insert(events.end(), more.begin(), more.end());
    };
    feed(0, 0.0, {2000, 2000, 0});
    feed(1, 0.6, {2000, 2000, 0});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].seq, 1) << "the event carries the frame that completed the dwell";
    tracker.lost();
    EXPECT_FALSE(tracker.currentZones());
    // Found again in the same room: known again, no second enter.
    feed(2, 5.0, {2500, 2000, 0});
    feed(3, 6.0, {2500, 2000, 0});
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(tracker.currentZones(), std::vector<std::string>{"office"});
    // Lost half-way through leaving: the crossing starts over after it is found.
    feed(4, 7.0, {6000, 2000, 1000});
    tracker.lost();
    feed(5, 7.2, {6000, 2000, 1000});
    EXPECT_EQ(events.size(), 1u);
    feed(6, 7.8, {6000, 2000, 1000});
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].kind, ZoneEvent::Kind::Leave);
    EXPECT_EQ(events[2].zone, "store");
}

}  // namespace
}  // namespace velmora::tracking
