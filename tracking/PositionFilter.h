#pragma once

// PositionFilter: smooths one tag's positions with a constant-velocity Kalman filter in three
// dimensions, on the host's time between measurements (never a frame count). A chi-square gate on
// the innovation rejects outliers (non-line-of-sight jumps); a run of rejected measurements that
// agree with each other is taken as real motion and the track restarts on them, so the gate never
// locks the filter out. A gap longer than the limit, or reset(), restarts the track as well.
//
// The raw measurement is not changed or hidden: an Estimate is an extra beside it, carrying the
// sequence number of the measurement it came from.
//
// Failures: none; every measurement gives an estimate. Non-finite coordinates are rejected as
// outliers. Time going backwards counts as no time.
//
// Threads: one filter per tag, used from one thread at a time; no shared state.

#include <array>
#include <cstdint>
#include <vector>

#include <tracking/Vec3.h>

namespace velmora::tracking {

struct FilterSettings {
    // Standard deviation of the measurement noise per axis.
    double measurement_sd_mm = 50;
    // Process noise: spectral density of the white acceleration, (mm/s^2)^2 per Hz = mm^2/s^3,
    // horizontally and vertically (tags mostly move on a floor).
    double acceleration_psd = 3.0e5;
    double vertical_acceleration_psd = 3.0e4;
    // Gate on the normalised innovation squared (3 degrees of freedom): 16.27 passes 99.9 % of
    // measurements that fit the model.
    double gate_chi2 = 16.27;
    // After this many rejected measurements in a row that agree with each other, the track
    // restarts on them (0: never).
    int reacquire_after = 3;
    // A longer time between measurements restarts the track.
    double gap_limit_s = 1.0;
    // The fastest a tag moves: the spread of the velocity on a new track, and how far apart two
    // rejected measurements may be and still agree.
    double max_speed_mm_s = 3000;
};

// One position as the device reported it, with the host's steady clock in seconds.
struct Measurement {
    int64_t seq = 0;    // the frame's sequence number, passed on to the estimate
    double time_s = 0;  // host steady clock, seconds (any origin, the same for every call)
    Vec3 position_mm;
};

enum class Outcome {
    Started,     // a new track begins here: first measurement, after a gap or reset()
    Updated,     // the measurement was taken in
    Rejected,    // the measurement was an outlier; the estimate is the prediction
    Reacquired,  // rejected measurements agreed with each other; the track restarted on them
};

struct Estimate {
    int64_t seq = 0;
    double time_s = 0;
    Vec3 position_mm;
    Vec3 velocity_mm_s;
    Vec3 position_sd_mm;  // standard deviation per axis (the axes are uncorrelated)
    Vec3 velocity_sd_mm_s;
    Outcome outcome = Outcome::Started;

    bool outlier() const { return outcome == Outcome::Rejected; }
};

class PositionFilter {
public:
    explicit PositionFilter(FilterSettings settings = {});

    Estimate update(Measurement const& measurement);
    // Forgets the track (a lost device); the next measurement starts a new one.
    void reset();
    // True once a measurement has started a track and until reset().
    bool tracking() const { return tracking_; }

    FilterSettings const& settings() const { return settings_; }

private:
    // Position and velocity along one axis with their covariance.
    struct Axis {
        double p = 0, v = 0;
        double pp = 0, pv = 0, vv = 0;
    };

    void start(Measurement const& m);
    void predict(double dt);
    double innovationChi2(Vec3 const& z) const;
    void correct(Vec3 const& z);
    bool agreesWithLastCandidate(Measurement const& m) const;
    Estimate estimate(Measurement const& m, Outcome outcome) const;

    FilterSettings settings_;
    std::array<Axis, 3> axes_{};
    double last_time_s_ = 0;      // time of the state
    double last_accepted_s_ = 0;  // the last measurement taken in
    bool tracking_ = false;
    std::vector<Measurement> candidates_;  // rejected measurements in a row that agree
};

}  // namespace velmora::tracking
