#pragma once

// How uwbctl prints an RTLS device's settings and the tracker's frames.

#include <string>

#include <anchornet/RtlsDevice.h>
#include <nlohmann/json.hpp>

namespace velmora::uwbctl {

// The sixteen cached settings as an aligned two-column table, and as one JSON object (label and
// network ID as hexadecimal text, as in the table).
std::string configTable(RtlsDevice const& device);
nlohmann::ordered_json configJson(RtlsDevice const& device);

// One tracker frame as a text line, a CSV row (under trackerCsvHeader) or a JSON object, each
// starting with `time`, the host's time at which the frame's last byte was read
// (portlink::utcTimestamp). Labels are hexadecimal text in every format ("0xa01").
std::string trackerText(RtlsDevice::tracker_msg_t const& frame, std::string const& time);
std::string trackerCsvHeader();
std::string trackerCsv(RtlsDevice::tracker_msg_t const& frame, std::string const& time);
nlohmann::ordered_json trackerJson(RtlsDevice::tracker_msg_t const& frame, std::string const& time);

}  // namespace velmora::uwbctl
