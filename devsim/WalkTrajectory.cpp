/*
 * Builds the path by integrating speed and heading over time, leg after leg. at() moves the clock
 * on through step(), and step() calls nextLeg() once the current leg's time has run out. Random
 * numbers are drawn in one fixed order, so adding or reordering a draw changes the path of every
 * seed.
 */
#include <devsim/WalkTrajectory.h>

#include <algorithm>
#include <cmath>

namespace velmora::devsim {

namespace {

constexpr double kStepS = 0.005;
constexpr double kPi = 3.141592653589793;
// How far ahead a walker looks for a wall.
constexpr double kLookAheadMm = 1500;

}  // namespace

WalkTrajectory::WalkTrajectory(uint32_t seed, WalkSettings settings)
    : settings_(settings),
      random_(seed),
      x_((settings.x_min_mm + settings.x_max_mm) / 2),
      y_((settings.y_min_mm + settings.y_max_mm) / 2) {
    heading_ = std::uniform_real_distribution<double>(-kPi, kPi)(random_);
    nextLeg();
}

void WalkTrajectory::nextLeg() {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    double duration;
    if (unit(random_) < 0.2) {
        target_speed_ = 0;
        turn_rate_ = 0;
        duration = 1.0 + 2.0 * unit(random_);
    } else {
        // With the default top speed of 2000 mm/s a draw of 0 gives 500 mm/s, so a walking leg
        // never creeps.
        target_speed_ = settings_.max_speed_mm_s * (0.25 + 0.75 * unit(random_));
        turn_rate_ =
            unit(random_) < 0.5 ? 0 : settings_.max_turn_rate_rad_s * (2 * unit(random_) - 1);
        duration = 1.5 + 3.5 * unit(random_);
    }
    leg_end_s_ = time_s_ + duration;
}

void WalkTrajectory::step(double dt) {
    if (time_s_ >= leg_end_s_) {
        nextLeg();
    }
    double const change = settings_.acceleration_mm_s2 * dt;
    // At the default 1000 mm/s2 a 5 ms step changes the speed by at most 5 mm/s.
    speed_ += std::clamp(target_speed_ - speed_, -change, change);
    double turn = turn_rate_;
    double const ahead_x = x_ + kLookAheadMm * std::cos(heading_);
    double const ahead_y = y_ + kLookAheadMm * std::sin(heading_);
    if (ahead_x < settings_.x_min_mm || ahead_x > settings_.x_max_mm ||
        ahead_y < settings_.y_min_mm || ahead_y > settings_.y_max_mm) {
        // Turn towards the middle of the area, as fast as the walker turns.
        double const to_middle = std::atan2((settings_.y_min_mm + settings_.y_max_mm) / 2 - y_,
                                            (settings_.x_min_mm + settings_.x_max_mm) / 2 - x_);
        // The remainder picks the shorter way round: heading 3.0 and target -3.0 differ by -6.0,
        // which becomes about +0.28, a small left turn.
        double const off = std::remainder(to_middle - heading_, 2 * kPi);
        turn = std::copysign(settings_.max_turn_rate_rad_s, off);
    }
    if (speed_ > 0) {
        heading_ = std::remainder(heading_ + turn * dt, 2 * kPi);
    }
    x_ += speed_ * std::cos(heading_) * dt;
    y_ += speed_ * std::sin(heading_) * dt;
    time_s_ += dt;
}

Point3 WalkTrajectory::at(double time_s) {
    while (time_s_ + kStepS <= time_s) {
        step(kStepS);
    }
    // The rest below one step is walked too, so the clock lands exactly on `time_s`.
    if (time_s > time_s_) {
        step(time_s - time_s_);
    }
    return Point3{x_, y_, settings_.height_mm};
}

}  // namespace velmora::devsim
