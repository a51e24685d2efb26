#pragma once

// A point or a vector in three dimensions, in whatever unit its name gives (millimetres unless
// stated). Plain values: nothing fails, nothing is shared between threads.

#include <cmath>

namespace velmora::tracking {

struct Vec3 {
    double x = 0;
    double y = 0;
    double z = 0;

    Vec3 operator+(Vec3 const& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vec3 operator-(Vec3 const& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vec3 operator*(double s) const { return {x * s, y * s, z * s}; }
    double norm() const { return std::sqrt(x * x + y * y + z * z); }
};

}  // namespace velmora::tracking
