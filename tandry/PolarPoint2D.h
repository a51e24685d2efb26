#pragma once

// A position of the hand-held remote as the master beacon reports it, in metric units.
//
// Plain data: the caller owns it and hands it by reference to TandryMasterBeacon::process, which
// fills both fields when it returns true.

namespace velmora {

struct PolarPoint2D {
    float distance = 0.0f;  // metres from the master beacon
    float angle = 0.0f;     // radians
};

}  // namespace velmora
