#pragma once

// WalkTrajectory: the true path of a tag carried through a room, for emulated runs whose accuracy
// is measured: legs of walking (0.5 to 2 m/s, straight or turning at up to 1 rad/s) and stops of
// one to three seconds, with a bounded acceleration, turning back before the walls. The same seed
// gives the same path.
//
// Failures: none.
//
// Threads: one user at a time.

#include <cstdint>
#include <random>

namespace velmora::devsim {

struct Point3 {
    double x = 0, y = 0, z = 0;  // millimetres
};

struct WalkSettings {
    // The area walked in, inside the room's anchors, at a constant height.
    double x_min_mm = 1500, x_max_mm = 8500;
    double y_min_mm = 1500, y_max_mm = 6500;
    double height_mm = 1000;
    double max_speed_mm_s = 2000;
    double acceleration_mm_s2 = 1000;
    double max_turn_rate_rad_s = 1.0;
};

class WalkTrajectory {
public:
    explicit WalkTrajectory(uint32_t seed, WalkSettings settings = {});

    // The position at `time_s` from the start; time only goes forwards (earlier times give the
    // latest position).
    Point3 at(double time_s);
    double speedMmS() const { return speed_; }

private:
    void step(double dt);
    void nextLeg();

    WalkSettings settings_;
    std::mt19937 random_;
    double time_s_ = 0;
    double x_, y_;
    double heading_ = 0;
    double speed_ = 0;
    double target_speed_ = 0;
    double turn_rate_ = 0;
    double leg_end_s_ = 0;
};

}  // namespace velmora::devsim
