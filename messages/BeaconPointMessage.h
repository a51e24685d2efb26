#pragma once

// The remote's position from the master beacon in the project's vocabulary (Vocabulary.h), as
// JSON, as a CSV row and as a line of text: distance in metres, angle in radians and in degrees,
// with the same decimals in every format.
//
//   {"type":"beacon_point","version":2,"device":"beacon-1","time":"2026-12-15T08:00:00.123456Z",
//    "distance_m":2.689,"angle_rad":0.1047,"angle_deg":6}
//
// A value that is no number is null in JSON, empty in CSV and "n/a" in text.
//
// No failures, no shared state.

#include <string>
#include <string_view>

#include <tandry/PolarPoint2D.h>

namespace velmora::messages {

std::string beaconPointJson(std::string_view device, std::string_view time,
                            PolarPoint2D const& point);
std::string beaconPointCsvHeader();
std::string beaconPointCsv(std::string_view time, PolarPoint2D const& point);
// "TIME  distance 2.689 m  angle 0.1047 rad  6 deg"
std::string beaconPointText(std::string_view time, PolarPoint2D const& point);

// The three numbers as every format writes them (empty for a value that is no number).
std::string distanceText(PolarPoint2D const& point);
std::string angleText(PolarPoint2D const& point);
std::string angleDegreesText(PolarPoint2D const& point);

}  // namespace velmora::messages
