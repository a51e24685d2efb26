// A track in the site's frame: the filter's estimate with position, velocity and spread turned
// by the site's rotation and moved by its translation.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include <tracking/SiteTrack.h>

namespace velmora::tracking {
namespace {

using Clock = std::chrono::steady_clock;

TEST(SiteTrack, EstimateIsInTheSitesFrame) {
    // A quarter turn: the device's x is the site's y; then 25 m along the site's x.
    SiteTrack track(SiteFrame::fromYaw(M_PI / 2, {25000, 0, 0}));
    auto const start = Clock::time_point{} + std::chrono::seconds(100);
    Estimate estimate;
    for (int i = 0; i < 50; ++i) {
        // Walking along the device's x at 1 m/s, 10 frames a second.
        estimate = track.update(i, start + std::chrono::milliseconds(100 * i), {100 * i, 0, 1000});
    }
    EXPECT_EQ(estimate.seq, 49);
    EXPECT_NEAR(estimate.position_mm.x, 25000, 50);
    EXPECT_NEAR(estimate.position_mm.y, 4900, 50);
    EXPECT_NEAR(estimate.position_mm.z, 1000, 50);
    EXPECT_NEAR(estimate.velocity_mm_s.x, 0, 100);
    EXPECT_NEAR(estimate.velocity_mm_s.y, 1000, 100);
}

TEST(SiteTrack, SpreadFollowsTheAxesItBelongsTo) {
    SiteFrame const quarter = SiteFrame::fromYaw(M_PI / 2, {0, 0, 0});
    Vec3 const turned = spreadToSite(quarter, {10, 40, 5});
    EXPECT_NEAR(turned.x, 40, 1e-9);
    EXPECT_NEAR(turned.y, 10, 1e-9);
    EXPECT_NEAR(turned.z, 5, 1e-9);
    // At 45 degrees each site axis takes half of each horizontal variance.
    Vec3 const eighth = spreadToSite(SiteFrame::fromYaw(M_PI / 4, {0, 0, 0}), {30, 40, 5});
    EXPECT_NEAR(eighth.x, std::sqrt((900 + 1600) / 2.0), 1e-9);
    EXPECT_NEAR(eighth.y, std::sqrt((900 + 1600) / 2.0), 1e-9);
}

}  // namespace
}  // namespace velmora::tracking
