// The position filter on known tracks with seeded noise: how close it stays to the truth, which
// measurements it rejects, and how it comes back after jumps, gaps and real steps.

#include <tracking/PositionFilter.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::tracking {
namespace {

constexpr double kNoiseMm = 50;
Vec3 const kJump{900, -700, 300};  // a non-line-of-sight jump of about 1.2 m

// A tag walking at 1.5 m/s along x from (1 m, 2 m, 1 m).
Vec3 straight(double t) {
    return {1000 + 1500 * t, 2000, 1000};
}

// Straight along x, then a quarter circle of 1.5 m radius at 1.5 m/s from t = 2 s, then along y.
Vec3 turn(double t) {
    double const r = 1500, v = 1500, start = 2, arc = 3.14159265 / 2 * r / v;
    if (t < start) {
        return {v * t, 0, 1000};
    }
    if (t < start + arc) {
        double const a = (t - start) * v / r;
        return {v * start + r * std::sin(a), r * (1 - std::cos(a)), 1000};
    }
    return {v * start + r, r + v * (t - start - arc), 1000};
}

// Walks at 1.5 m/s, slows down at 1.5 m/s^2 from t = 3 s and stands still.
Vec3 stop(double t) {
    double const v = 1500, a = 1500, start = 3, stop_time = v / a;
    if (t < start) {
        return {v * t, 0, 1000};
    }
    double const s = std::min(t - start, stop_time);
    return {v * start + v * s - a * s * s / 2, 0, 1000};
}

// Turns straight back at t = 3 s: the velocity reverses from one frame to the next.
Vec3 reversal(double t) {
    return {t < 3 ? 1500 * t : 4500 - 1500 * (t - 3), 0, 1000};
}

// The tag is carried 2 m sideways at t = 4 s (a real step the gate must not lock out).
Vec3 step(double t) {
    return {1000.0 * t, t < 4 ? 0.0 : 2000.0, 1000};
}

struct FilterCase {
    char const* name;
    double rate_hz;
    std::function<Vec3(double)> truth;
    std::set<int> jump_frames;                      // these frames carry kJump
    std::pair<double, double> gap_s{0, 0};          // no frames in [first, second)
    std::pair<double, double> excused_s{0, 0};      // the error bound is not checked here
    double max_error_mm;                            // largest filtered error from 1 s on
    std::vector<std::pair<int, Outcome>> outcomes;  // frame, expected outcome
    double max_rms_ratio = 1.0;  // filtered RMS error / raw RMS error, clean frames from 1 s on
};

void PrintTo(FilterCase const& c, std::ostream* os) {
    *os << c.name;
}

class FilterCaseTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterCaseTest, StaysNearTheTruth) {
    FilterCase const& c = GetParam();
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, kNoiseMm);
    PositionFilter filter;
    double raw2 = 0, filtered2 = 0, worst = 0;
    int counted = 0;
    std::vector<Outcome> outcomes;
    for (int frame = 0; frame < static_cast<int>(8 * c.rate_hz); ++frame) {
        double const t = frame / c.rate_hz;
        Vec3 const truth = c.truth(t);
        Vec3 measured = truth + Vec3{noise(random), noise(random), noise(random)};
        bool const jumped = c.jump_frames.count(frame) > 0;
        if (jumped) {
            measured = measured + kJump;
        }
        if (t >= c.gap_s.first && t < c.gap_s.second) {
            outcomes.push_back(Outcome::Started);  // placeholder: no frame here
            continue;
        }
        Estimate const e = filter.update(Measurement{frame, t, measured});
        EXPECT_EQ(e.seq, frame);
        outcomes.push_back(e.outcome);
        double const error = (e.position_mm - truth).norm();
        bool const excused = t >= c.excused_s.first && t < c.excused_s.second;
        if (t >= 1 && !excused) {
            worst = std::max(worst, error);
        }
        if (t >= 1 && !jumped && !excused) {
            raw2 += std::pow((measured - truth).norm(), 2);
            filtered2 += error * error;
            ++counted;
        }
    }
    EXPECT_LE(worst, c.max_error_mm);
    EXPECT_LE(std::sqrt(filtered2 / counted), c.max_rms_ratio * std::sqrt(raw2 / counted));
    for (auto const& [frame, outcome] : c.outcomes) {
        EXPECT_EQ(outcomes.at(frame), outcome) << "frame " << frame;
    }
    for (int frame : c.jump_frames) {
        EXPECT_EQ(outcomes.at(frame), Outcome::Rejected) << "jump at frame " << frame;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tracks, FilterCaseTest,
    ::testing::Values(
        FilterCase{"StraightLine10Hz", 10, straight, {}, {}, {}, 150, {{0, Outcome::Started}}, 0.8},
        FilterCase{"StraightLine100Hz", 100, straight, {}, {}, {}, 80, {}, 0.4},
        FilterCase{"Turn", 10, turn, {}, {}, {}, 180, {}},
        FilterCase{"Stop", 10, stop, {}, {}, {}, 150, {}, 0.8},
        FilterCase{"Jumps", 10, straight, {25, 40, 41}, {}, {}, 150, {}},
        // Back within three frames of a 2 s gap, on a tag that moved 3 m meanwhile.
        FilterCase{"Gap", 10, straight, {}, {3, 5}, {5, 5.3}, 150, {{50, Outcome::Started}}},
        // No lock-out: the filter follows a reversal within half a second.
        FilterCase{"Reversal", 10, reversal, {}, {}, {3, 3.5}, 150, {}},
        FilterCase{"Reversal100Hz", 100, reversal, {}, {}, {3, 3.5}, 150, {}},
        // A real step of 2 m: rejected until three agreeing measurements, then followed.
        FilterCase{"ReacquireAfterStep",
                   10,
                   step,
                   {},
                   {},
                   {4, 4.3},
                   150,
                   {{40, Outcome::Rejected}, {41, Outcome::Rejected}, {42, Outcome::Reacquired}}}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(PositionFilter, GivesUncertaintyThatShrinksAndGrowsWithoutMeasurements) {
    PositionFilter filter;
    Estimate const first = filter.update(Measurement{1, 10.0, {0, 0, 0}});
    EXPECT_EQ(first.outcome, Outcome::Started);
    EXPECT_NEAR(first.position_sd_mm.x, kNoiseMm, 1e-9);
    Estimate settled = first;
    for (int i = 1; i <= 20; ++i) {
        settled = filter.update(Measurement{1 + i, 10.0 + i * 0.1, {0, 0, 0}});
    }
    EXPECT_LT(settled.position_sd_mm.x, 0.8 * kNoiseMm);
    // After 0.9 s without frames the prediction is wider; the frame is still taken in, as the
    // gap limit is 1 s.
    Estimate const later = filter.update(Measurement{30, 12.9, {0, 0, 0}});
    EXPECT_EQ(later.outcome, Outcome::Updated);
    EXPECT_GT(later.position_sd_mm.x, settled.position_sd_mm.x);
}

TEST(PositionFilter, UsesTheHostTimeNotTheFrameCount) {
    // The same positions at 10 Hz and at 100 Hz describe speeds ten times apart.
    PositionFilter slow, fast;
    Estimate e10, e100;
    for (int i = 0; i < 30; ++i) {
        e10 = slow.update(Measurement{i, i * 0.1, {100.0 * i, 0, 0}});
        e100 = fast.update(Measurement{i, i * 0.01, {100.0 * i, 0, 0}});
    }
    EXPECT_NEAR(e10.velocity_mm_s.x, 1000, 50);
    EXPECT_NEAR(e100.velocity_mm_s.x, 10000, 500);
}

TEST(PositionFilter, ResetAndBadCoordinatesStartOver) {
    PositionFilter filter;
    filter.update(Measurement{1, 0.0, {0, 0, 0}});
    filter.update(Measurement{2, 0.1, {10, 0, 0}});
    Estimate const bad = filter.update(Measurement{3, 0.2, {std::nan(""), 0, 0}});
    EXPECT_TRUE(bad.outlier());
    EXPECT_TRUE(std::isfinite(bad.position_mm.x));
    filter.reset();
    EXPECT_FALSE(filter.tracking());
    Estimate const again = filter.update(Measurement{4, 0.3, {5000, 0, 0}});
    EXPECT_EQ(again.outcome, Outcome::Started);
    EXPECT_DOUBLE_EQ(again.position_mm.x, 5000);
}

}  // namespace
}  // namespace velmora::tracking
