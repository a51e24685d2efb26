/*
 * Follows one tag with three independent per-axis states that share one clock. update() carries
 * them forward to the measurement's time, then corrects them, holds the measurement as a candidate
 * or begins a new track. Prediction has to come before the gate and the correction, since both
 * compare the measurement with the predicted state. Whatever state results is what estimate()
 * reports.
 */
#include <tracking/PositionFilter.h>

#include <cmath>
#include <limits>

namespace velmora::tracking {

namespace {

double component(Vec3 const& v, std::size_t axis) {
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

bool finite(Vec3 const& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

}  // namespace

PositionFilter::PositionFilter(FilterSettings settings) : settings_(settings) {}

void PositionFilter::reset() {
    tracking_ = false;
    candidates_.clear();
}

// Position and velocity begin uncorrelated. With the default settings their variances are 50 * 50
// = 2500 and 1500 * 1500 = 2250000.
void PositionFilter::start(Measurement const& m) {
    double const r = settings_.measurement_sd_mm * settings_.measurement_sd_mm;
    // A new track knows where the tag is but not where it is going.
    double const speed_sd = settings_.max_speed_mm_s / 2;
    for (std::size_t i = 0; i < axes_.size(); ++i) {
        axes_[i] = Axis{component(m.position_mm, i), 0, r, 0, speed_sd * speed_sd};
    }
    last_time_s_ = m.time_s;
    last_accepted_s_ = m.time_s;
    tracking_ = true;
    candidates_.clear();
}

void PositionFilter::predict(double dt) {
    if (dt <= 0) {
        return;
    }
    double const dt2 = dt * dt;
    for (std::size_t i = 0; i < axes_.size(); ++i) {
        Axis& a = axes_[i];
        double const q = i < 2 ? settings_.acceleration_psd : settings_.vertical_acceleration_psd;
        // The order matters: p needs the old v, pp the old pv and vv, and pv the old vv. With
        // default settings, 0.1 s after start() a horizontal pp goes from 2500 to 2500 + 22500 +
        // 100 = 25100.
        a.p += a.v * dt;
        a.pp += 2 * dt * a.pv + dt2 * a.vv + q * dt2 * dt / 3;
        a.pv += dt * a.vv + q * dt2 / 2;
        a.vv += q * dt;
    }
}

double PositionFilter::innovationChi2(Vec3 const& z) const {
    double const r = settings_.measurement_sd_mm * settings_.measurement_sd_mm;
    double chi2 = 0;
    for (std::size_t i = 0; i < axes_.size(); ++i) {
        double const innovation = component(z, i) - axes_[i].p;
        chi2 += innovation * innovation / (axes_[i].pp + r);
    }
    return chi2;
}

void PositionFilter::correct(Vec3 const& z) {
    double const r = settings_.measurement_sd_mm * settings_.measurement_sd_mm;
    for (std::size_t i = 0; i < axes_.size(); ++i) {
        Axis& a = axes_[i];
        double const s = a.pp + r;
        // Both gains are taken before the covariance changes, and vv is reduced while pv is still
        // the old one. A pp of 25100 with r = 2500 gives kp of about 0.91.
        double const kp = a.pp / s;
        double const kv = a.pv / s;
        double const innovation = component(z, i) - a.p;
        a.p += kp * innovation;
        a.v += kv * innovation;
        // The covariance is kept as three numbers, so it stays symmetric by construction.
        a.vv -= kv * a.pv;
        a.pv *= 1 - kp;
        a.pp *= 1 - kp;
    }
}

// Needs a non-empty candidates_. Multiplied out, the squared distance may reach 2 * r * gate_chi2
// + travel * travel: with default settings and 0.1 s in between, 81350 + 90000, or about 414 mm.
bool PositionFilter::agreesWithLastCandidate(Measurement const& m) const {
    Measurement const& last = candidates_.back();
    double const dt = std::max(0.0, m.time_s - last.time_s);
    double const travel = settings_.max_speed_mm_s * dt;
    double const r = settings_.measurement_sd_mm * settings_.measurement_sd_mm;
    // Two noisy measurements, plus as far as the tag can have moved in between.
    double const variance = 2 * r + travel * travel / settings_.gate_chi2;
    Vec3 const d = m.position_mm - last.position_mm;
    return (d.x * d.x + d.y * d.y + d.z * d.z) / variance <= settings_.gate_chi2;
}

Estimate PositionFilter::update(Measurement const& m) {
    if (!finite(m.position_mm)) {
        // A non-finite position only moves an existing track on by prediction. It never starts a
        // track, and it neither joins nor breaks the run of candidates.
        if (tracking_) {
            predict(m.time_s - last_time_s_);
            last_time_s_ = std::max(last_time_s_, m.time_s);
        }
        return estimate(m, Outcome::Rejected);
    }
    // The gap counts from the last accepted measurement, so an unbroken stream of rejected ones
    // also ends in a restart once the limit has passed.
    if (!tracking_ || m.time_s - last_accepted_s_ > settings_.gap_limit_s) {
        start(m);
        return estimate(m, Outcome::Started);
    }
    predict(m.time_s - last_time_s_);
    last_time_s_ = std::max(last_time_s_, m.time_s);
    if (innovationChi2(m.position_mm) <= settings_.gate_chi2) {
        correct(m.position_mm);
        last_accepted_s_ = last_time_s_;
        candidates_.clear();
        return estimate(m, Outcome::Updated);
    }
    if (settings_.reacquire_after <= 0) {
        return estimate(m, Outcome::Rejected);
    }
    // A measurement that disagrees with the previous candidate ends that run and becomes the first
    // of the next one.
    if (!candidates_.empty() && !agreesWithLastCandidate(m)) {
        candidates_.clear();
    }
    candidates_.push_back(m);
    if (static_cast<int>(candidates_.size()) < settings_.reacquire_after) {
        return estimate(m, Outcome::Rejected);
    }
    // The outliers agree with each other: the tag is really there. Run a new track through them.
    std::vector<Measurement> const run = std::move(candidates_);
    // start() empties candidates_, so the run must already be in its own vector. The later
    // candidates skip the gate, having each been compared with the one before.
    start(run.front());
    for (std::size_t i = 1; i < run.size(); ++i) {
        predict(run[i].time_s - last_time_s_);
        last_time_s_ = std::max(last_time_s_, run[i].time_s);
        correct(run[i].position_mm);
    }
    last_accepted_s_ = last_time_s_;
    return estimate(m, Outcome::Reacquired);
}

Estimate PositionFilter::estimate(Measurement const& m, Outcome outcome) const {
    Estimate e;
    e.seq = m.seq;
    e.time_s = m.time_s;
    e.outcome = outcome;
    // Without a track, only a non-finite measurement gets here; its position goes back as it came,
    // with infinite deviations.
    if (!tracking_) {
        double const unknown = std::numeric_limits<double>::infinity();
        e.position_mm = m.position_mm;
        e.position_sd_mm = {unknown, unknown, unknown};
        e.velocity_sd_mm_s = {unknown, unknown, unknown};
        return e;
    }
    e.position_mm = {axes_[0].p, axes_[1].p, axes_[2].p};
    e.velocity_mm_s = {axes_[0].v, axes_[1].v, axes_[2].v};
    e.position_sd_mm = {std::sqrt(axes_[0].pp), std::sqrt(axes_[1].pp), std::sqrt(axes_[2].pp)};
    e.velocity_sd_mm_s = {std::sqrt(axes_[0].vv), std::sqrt(axes_[1].vv), std::sqrt(axes_[2].vv)};
    return e;
}

}  // namespace velmora::tracking
