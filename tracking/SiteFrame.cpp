/*
 * Builds the rotation and translation that carry device coordinates into site coordinates, and
 * applies them in both directions. A matrix from a caller passes the checks of fromRotation()
 * before the private constructor stores it, while the identity and the yaw matrix are made here
 * and skip them. toSite() rotates and then translates; toDevice() undoes the two in the opposite
 * order, relying on the stored matrix being orthonormal.
 */
#include <tracking/SiteFrame.h>

#include <cmath>

namespace velmora::tracking {

namespace {

constexpr double kRotationTolerance = 1e-6;

Matrix3 identity() {
    return Matrix3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
}

// Expanded along the first row. For an orthonormal matrix the result is close to +1 for a rotation
// and close to -1 for a mirror, so its sign is enough.
double determinant(Matrix3 const& m) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

}  // namespace

SiteFrame::SiteFrame() : rotation_(identity()) {}

SiteFrame::SiteFrame(Matrix3 const& rotation, Vec3 translation_mm)
    : rotation_(rotation), translation_mm_(translation_mm) {}

SiteFrame SiteFrame::fromYaw(double yaw_rad, Vec3 translation_mm) {
    double const c = std::cos(yaw_rad);
    double const s = std::sin(yaw_rad);
    // At a yaw of 90 degrees c is 0 and s is 1, so the device direction (1000, 0, 0) becomes (0,
    // 1000, 0).
    return SiteFrame(Matrix3{{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}}, translation_mm);
}

std::optional<SiteFrame> SiteFrame::fromRotation(Matrix3 const& rotation, Vec3 translation_mm) {
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            double dot = 0;
            for (std::size_t k = 0; k < 3; ++k) {
                dot += rotation[i][k] * rotation[j][k];
            }
            // A row with itself must give 1 and two different rows 0. A NaN compares false with
            // the tolerance, so without the finite test it would pass.
            if (!std::isfinite(dot) || std::abs(dot - (i == j ? 1.0 : 0.0)) > kRotationTolerance) {
                return std::nullopt;
            }
        }
    }
    if (determinant(rotation) < 0) {
        return std::nullopt;
    }
    return SiteFrame(rotation, translation_mm);
}

Vec3 SiteFrame::directionToSite(Vec3 d) const {
    Matrix3 const& r = rotation_;
    return {r[0][0] * d.x + r[0][1] * d.y + r[0][2] * d.z,
            r[1][0] * d.x + r[1][1] * d.y + r[1][2] * d.z,
            r[2][0] * d.x + r[2][1] * d.y + r[2][2] * d.z};
}

Vec3 SiteFrame::toSite(Vec3 device_mm) const {
    return directionToSite(device_mm) + translation_mm_;
}

Vec3 SiteFrame::toDevice(Vec3 site_mm) const {
    // The inverse of a rotation is its transpose.
    Vec3 const d = site_mm - translation_mm_;
    Matrix3 const& r = rotation_;
    return {r[0][0] * d.x + r[1][0] * d.y + r[2][0] * d.z,
            r[0][1] * d.x + r[1][1] * d.y + r[2][1] * d.z,
            r[0][2] * d.x + r[1][2] * d.y + r[2][2] * d.z};
}

}  // namespace velmora::tracking
