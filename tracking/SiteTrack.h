#pragma once

// SiteTrack: one tracker's filtered track in the site's frame. The position filter runs in the
// device's frame, on the frame's own numbers; its estimate is then turned into the site's frame:
// position, velocity and the per-axis spread.
//
// No failures. Threads: one caller at a time.

#include <array>
#include <chrono>
#include <cstdint>

#include <tracking/PositionFilter.h>
#include <tracking/SiteFrame.h>

namespace velmora::tracking {

class SiteTrack {
public:
    explicit SiteTrack(SiteFrame frame = SiteFrame(), FilterSettings settings = FilterSettings());

    // One frame's position as the device wrote it (mm), taken at `at` on the host's steady clock.
    Estimate update(int64_t seq, std::chrono::steady_clock::time_point at,
                    std::array<int32_t, 3> const& device_mm);
    // The next update starts a new track (a lost device, a stop).
    void reset() { filter_.reset(); }

    SiteFrame const& frame() const { return frame_; }

private:
    SiteFrame frame_;
    PositionFilter filter_;
};

// A spread per device axis as a spread per site axis. The filter's axes are uncorrelated, so a
// site axis's variance is the sum of theirs weighted by the squares of the rotation's row.
Vec3 spreadToSite(SiteFrame const& frame, Vec3 const& device_sd);

}  // namespace velmora::tracking
