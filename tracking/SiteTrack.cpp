/*
 * Feeds raw device positions to the position filter and turns its estimate into the site's frame.
 * The measurement stays in device coordinates until the filter has run; position, velocity and
 * spread are then converted, each in its own way.
 */
#include <tracking/SiteTrack.h>

#include <cmath>

namespace velmora::tracking {

SiteTrack::SiteTrack(SiteFrame frame, FilterSettings settings) : frame_(frame), filter_(settings) {}

Estimate SiteTrack::update(int64_t seq, std::chrono::steady_clock::time_point at,
                           std::array<int32_t, 3> const& device_mm) {
    Measurement measurement;
    measurement.seq = seq;
    // Seconds since the steady clock's epoch, so only differences between these times mean
    // something.
    measurement.time_s = std::chrono::duration<double>(at.time_since_epoch()).count();
    measurement.position_mm = {static_cast<double>(device_mm[0]), static_cast<double>(device_mm[1]),
                               static_cast<double>(device_mm[2])};
    Estimate estimate = filter_.update(measurement);
    estimate.position_mm = frame_.toSite(estimate.position_mm);
    // A velocity has no origin, so the translation must not be added.
    estimate.velocity_mm_s = frame_.directionToSite(estimate.velocity_mm_s);
    estimate.position_sd_mm = spreadToSite(frame_, estimate.position_sd_mm);
    return estimate;
}

Vec3 spreadToSite(SiteFrame const& frame, Vec3 const& device_sd) {
    auto const& r = frame.rotation();
    double const var[3] = {device_sd.x * device_sd.x, device_sd.y * device_sd.y,
                           device_sd.z * device_sd.z};
    double out[3];
    for (int i = 0; i < 3; ++i) {
        // Variances add, spreads do not. Turned by 45 degrees, spreads of 10 and 20 give sqrt(0.5
        // * 100 + 0.5 * 400), about 15.8, on both floor axes.
        out[i] = std::sqrt(r[i][0] * r[i][0] * var[0] + r[i][1] * r[i][1] * var[1] +
                           r[i][2] * r[i][2] * var[2]);
    }
    return {out[0], out[1], out[2]};
}

}  // namespace velmora::tracking
