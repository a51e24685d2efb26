#pragma once

// The positions that uwbd's watchers receive (the vocabulary's tracker_frame and beacon_point
// messages, see docs/messages.md) read back into the drivers' types, so that a client shows them
// as it shows what it reads from a port itself.
//
// Failures: nothing for a message of another type or of a wrong shape.

#include <optional>

#include <anchornet/RtlsDevice.h>
#include <tandry/PolarPoint2D.h>
#include <nlohmann/json.hpp>

namespace velmora::control {

std::optional<RtlsDevice::tracker_msg_t> trackerFrameOf(nlohmann::ordered_json const& message);
std::optional<PolarPoint2D> beaconPointOf(nlohmann::ordered_json const& message);

}  // namespace velmora::control
