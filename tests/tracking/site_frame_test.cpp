// The site frame: known points, round trips and the matrices it refuses.

#include <tracking/SiteFrame.h>

#include <cmath>
#include <ostream>
#include <random>

#include <gtest/gtest.h>

namespace velmora::tracking {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The default suits points a few metres out: doubles near 10000 lie about 2e-12 apart, which
// leaves room for the rounding of several steps.
void expectNear(Vec3 const& a, Vec3 const& b, double tolerance = 1e-9) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

struct KnownPoint {
    char const* name;
    double yaw_rad;
    // Given along the site's axes, as it is added after the turn.
    Vec3 translation_mm;
    Vec3 device_mm;
    Vec3 site_mm;
};

void PrintTo(KnownPoint const& c, std::ostream* os) {
    *os << c.name;
}

class KnownPointTest : public ::testing::TestWithParam<KnownPoint> {};

TEST_P(KnownPointTest, MapsBothWays) {
    KnownPoint const& c = GetParam();
    SiteFrame const frame = SiteFrame::fromYaw(c.yaw_rad, c.translation_mm);
    expectNear(frame.toSite(c.device_mm), c.site_mm);
    // The way back must take off the translation before it undoes the turn; the other order fails
    // as soon as a row has both.
    expectNear(frame.toDevice(c.site_mm), c.device_mm);
}

// HalfTurnAndShift is the row with both parts: the turn takes (1000, 2000) to (-1000, -2000), and
// the shift of (10000, 8000) gives (9000, 6000). The height stays at 1500.
INSTANTIATE_TEST_SUITE_P(
    Points, KnownPointTest,
    ::testing::Values(
        KnownPoint{"Identity", 0, {}, {1000, 2000, 300}, {1000, 2000, 300}},
        KnownPoint{"Translation", 0, {-500, 250, 10}, {1000, 0, 0}, {500, 250, 10}},
        // A quarter turn counter-clockwise: x becomes y.
        KnownPoint{"QuarterTurn", kPi / 2, {}, {1000, 0, 5}, {0, 1000, 5}},
        KnownPoint{
            "HalfTurnAndShift", kPi, {10000, 8000, 0}, {1000, 2000, 1500}, {9000, 6000, 1500}}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(SiteFrame, RoundTripsRandomPointsThroughAFullRotation) {
    // Yaw 30 degrees, then a tilt of 10 degrees about x: anchors on a sloped ceiling.
    double const c = std::cos(kPi / 18), s = std::sin(kPi / 18);
    Matrix3 const tilt{{{1, 0, 0}, {0, c, -s}, {0, s, c}}};
    Matrix3 const yaw = SiteFrame::fromYaw(kPi / 6, {}).rotation();
    // Must start at zero, as the loops add into it. With tilt on the left of the product, a point
    // is turned by the yaw first.
    Matrix3 rotation{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                rotation[i][j] += tilt[i][k] * yaw[k][j];
            }
        }
    }
    // The product carries rounding errors, so fromRotation has to accept matrices that are
    // orthonormal only to within a small tolerance.
    auto const frame = SiteFrame::fromRotation(rotation, {1234, -567, 89});
    ASSERT_TRUE(frame);
    std::mt19937 random(3);
    std::uniform_real_distribution<double> coordinate(-20000, 20000);
    for (int i = 0; i < 100; ++i) {
        Vec3 const p{coordinate(random), coordinate(random), coordinate(random)};
        // The looser tolerance allows for coordinates up to 20 m and a general rotation. In the
        // distance check, subtracting the image of the origin cancels the translation.
        expectNear(frame->toDevice(frame->toSite(p)), p, 1e-6);
        // A rigid transform keeps distances.
        EXPECT_NEAR((frame->toSite(p) - frame->toSite({})).norm(), p.norm(), 1e-6);
    }
}

// The first matrix stretches x. The mirror has orthonormal rows and fails only by its determinant
// of -1, while the sheared third has determinant 1 and fails only by its rows, so both conditions
// are needed.
TEST(SiteFrame, RefusesMatricesThatAreNoRotation) {
    Vec3 const t{};
    EXPECT_FALSE(SiteFrame::fromRotation(Matrix3{{{2, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, t));
    EXPECT_FALSE(SiteFrame::fromRotation(Matrix3{{{1, 0, 0}, {0, 1, 0}, {0, 0, -1}}}, t))
        << "a mirror";
    EXPECT_FALSE(SiteFrame::fromRotation(Matrix3{{{1, 0.1, 0}, {0, 1, 0}, {0, 0, 1}}}, t));
    EXPECT_TRUE(SiteFrame::fromRotation(SiteFrame::fromYaw(1.0, t).rotation(), t));
}

TEST(SiteFrame, GivesMetresAndRotatesDirectionsOnly) {
    SiteFrame const frame = SiteFrame::fromYaw(kPi / 2, {5000, 0, 0});
    // A direction such as a velocity is turned but not moved: the 5000 mm shift does not show in
    // the result.
    expectNear(frame.directionToSite({1500, 0, 0}), {0, 1500, 0});
    // The point turns to (0, 1000, 250), moves to (5000, 1000, 250) and is then divided by 1000.
    expectNear(metres(frame.toSite({1000, 0, 250})), {5.0, 1.0, 0.25});
}

}  // namespace
}  // namespace velmora::tracking
