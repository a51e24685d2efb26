#pragma once

// How `beacon listen` prints one position of the remote: distance in metres, angle in radians
// and in degrees.

#include <string>

#include <tandry/PolarPoint2D.h>
#include <nlohmann/json.hpp>

namespace velmora::uwbctl {

std::string positionText(PolarPoint2D const& point);
std::string positionCsvHeader();
std::string positionCsv(PolarPoint2D const& point);
nlohmann::ordered_json positionJson(PolarPoint2D const& point);

}  // namespace velmora::uwbctl
