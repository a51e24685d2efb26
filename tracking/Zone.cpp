/*
 * Measures how deep a point lies in a zone by walking the polygon's edges once, which settles both
 * the side and the nearest edge. The height bounds can then only lower the result.
 */
#include <tracking/Zone.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::tracking {

namespace {

double distanceToSegment(Point2 p, Point2 a, Point2 b) {
    double const dx = b.x - a.x;
    double const dy = b.y - a.y;
    double const length2 = dx * dx + dy * dy;
    // Two equal corners make an edge of length 0; t = 0 then measures to that corner instead of
    // dividing by zero.
    double t = length2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

}  // namespace

double depthInside(Zone const& zone, Vec3 const& site_mm) {
    auto const& c = zone.corners_mm;
    if (c.size() < 3) {
        return -std::numeric_limits<double>::infinity();
    }
    Point2 const p{site_mm.x, site_mm.y};
    bool inside = false;
    double nearest = std::numeric_limits<double>::infinity();
    // j trails i by one and starts at the last corner, so the closing edge is covered too.
    for (std::size_t i = 0, j = c.size() - 1; i < c.size(); j = i++) {
        // Even-odd rule: count the edges a ray towards +x crosses.
        if ((c[i].y > p.y) != (c[j].y > p.y) &&
            p.x < c[j].x + (p.y - c[j].y) * (c[i].x - c[j].x) / (c[i].y - c[j].y)) {
            inside = !inside;
        }
        nearest = std::min(nearest, distanceToSegment(p, c[j], c[i]));
    }
    double depth = inside ? nearest : -nearest;
    if (zone.z_min_mm) {
        // A point 500 mm inside the polygon but 100 mm below the lower bound gets min(500, -100) =
        // -100.
        depth = std::min(depth, site_mm.z - *zone.z_min_mm);
    }
    if (zone.z_max_mm) {
        depth = std::min(depth, *zone.z_max_mm - site_mm.z);
    }
    return depth;
}

}  // namespace velmora::tracking
