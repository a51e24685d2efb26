#pragma once

// PositionFaults: what the radio does to a true position, for emulated runs with ground truth:
// noise of a set standard deviation per axis, non-line-of-sight jumps of 0.3 to 3 m in a random
// direction in a set share of frames, and drop-outs (frames without a position) in another.
// The same seed gives the same faults.
//
// Failures: none.
//
// Threads: one user at a time.

#include <cstdint>
#include <random>

#include <devsim/WalkTrajectory.h>

namespace velmora::devsim {

struct FaultSettings {
    double noise_mm = 0;         // standard deviation per axis
    double jump_percent = 0;     // share of frames with a jump
    double dropout_percent = 0;  // share of frames without a position
    double jump_min_mm = 300;
    double jump_max_mm = 3000;
};

struct FaultyPosition {
    bool dropped = false;  // no position in this frame
    bool jumped = false;
    Point3 position;  // truth with noise, and the jump when there is one
};

class PositionFaults {
public:
    PositionFaults(uint32_t seed, FaultSettings settings);

    FaultyPosition apply(Point3 const& truth);

private:
    FaultSettings settings_;
    std::mt19937 random_;
};

}  // namespace velmora::devsim
