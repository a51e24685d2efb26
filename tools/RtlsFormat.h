#pragma once

// How uwbctl prints an RTLS device's settings. Tracker frames are messages of the project's
// vocabulary (messages/TrackerFrameMessage.h).

#include <string>

#include <anchornet/RtlsDevice.h>
#include <nlohmann/json.hpp>

namespace velmora::uwbctl {

// The sixteen cached settings as an aligned two-column table, and as one JSON object (label and
// network ID as hexadecimal text, as in the table).
std::string configTable(RtlsDevice const& device);
nlohmann::ordered_json configJson(RtlsDevice const& device);

}  // namespace velmora::uwbctl
