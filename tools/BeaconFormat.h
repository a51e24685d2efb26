#pragma once

// How `beacon listen` prints one position of the remote: the host's time at which the report's
// last byte was read (portlink::utcTimestamp), distance in metres, angle in radians and in degrees.

#include <string>

#include <tandry/PolarPoint2D.h>
#include <nlohmann/json.hpp>

namespace velmora::uwbctl {

std::string positionText(PolarPoint2D const& point, std::string const& time);
std::string positionCsvHeader();
std::string positionCsv(PolarPoint2D const& point, std::string const& time);
nlohmann::ordered_json positionJson(PolarPoint2D const& point, std::string const& time);

}  // namespace velmora::uwbctl
