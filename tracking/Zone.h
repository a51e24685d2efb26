#pragma once

// Zone: a named area of the site, a polygon on the floor plan (site frame, millimetres) with an
// optional range of height, and how deep a point is inside it.
//
// Failures: a polygon of fewer than three corners contains nothing (every point is outside).
//
// Threads: plain values and a pure function.

#include <optional>
#include <string>
#include <vector>

#include <tracking/Vec3.h>

namespace velmora::tracking {

struct Point2 {
    double x = 0;
    double y = 0;
};

struct Zone {
    std::string name;
    std::vector<Point2> corners_mm;  // in order round the edge, either way; not closed
    std::optional<double> z_min_mm;  // no bound when not given
    std::optional<double> z_max_mm;
};

// Distance from `site_mm` to the zone's boundary: positive inside, negative outside. Within the
// height range it is the distance to the nearest edge of the polygon; above or below it is the
// smaller of that and the distance to the height bound, so a point is inside only when it is
// inside both.
double depthInside(Zone const& zone, Vec3 const& site_mm);

}  // namespace velmora::tracking
