#pragma once

// SiteFrame: the rigid transform from the device's frame (the anchors' coordinates as the
// system was set up) to the site's (a building plan, a robot's map): site = R * device + t.
// R is a rotation about z (yaw) or, where the anchors are not level, any proper rotation.
// Both frames are in millimetres; metres() gives a consumer the same point in metres.
//
// Failures: fromRotation() refuses a matrix that is not a proper rotation (nullopt).
//
// Threads: an immutable value; share it freely.

#include <array>
#include <optional>

#include <tracking/Vec3.h>

namespace velmora::tracking {

// Row-major 3 x 3.
using Matrix3 = std::array<std::array<double, 3>, 3>;

class SiteFrame {
public:
    // The identity: the site is the device's frame.
    SiteFrame();

    // Rotation by `yaw_rad` about z (counter-clockwise seen from above), then `translation_mm`.
    static SiteFrame fromYaw(double yaw_rad, Vec3 translation_mm);
    // Any rotation: orthonormal within 1e-6 and with determinant +1 (no mirror).
    static std::optional<SiteFrame> fromRotation(Matrix3 const& rotation, Vec3 translation_mm);

    Vec3 toSite(Vec3 device_mm) const;
    Vec3 toDevice(Vec3 site_mm) const;
    // Velocities and other directions: rotation only.
    Vec3 directionToSite(Vec3 device) const;

    Matrix3 const& rotation() const { return rotation_; }
    Vec3 const& translationMm() const { return translation_mm_; }

private:
    SiteFrame(Matrix3 const& rotation, Vec3 translation_mm);

    Matrix3 rotation_;
    Vec3 translation_mm_;
};

inline Vec3 metres(Vec3 const& mm) {
    return mm * 0.001;
}

}  // namespace velmora::tracking
