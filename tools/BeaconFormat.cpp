/*
 * Renders one position as a text line, a CSV row or a JSON object. Each form works out the degrees
 * from the angle in radians and sets its own number of decimals.
 */
#include <tools/BeaconFormat.h>

#include <cmath>

#include <fmt/format.h>

namespace velmora::uwbctl {

namespace {

constexpr double kPi = 3.14159265358979323846;

// 0.1047 rad gives about 5.9989, shown as 6.0 in text and 6.00 in CSV.
double degrees(PolarPoint2D const& point) {
    return point.angle * 180.0 / kPi;
}

// Rounded so that JSON shows the device's resolution, not float noise.
double rounded(double value, int decimals) {
    // With 3 decimals, 2.68899989 becomes 2688.99989, rounds to 2689 and comes back as 2.689.
    double const scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

}  // namespace

std::string positionText(PolarPoint2D const& point, std::string const& time) {
    return fmt::format("{}  distance {:.3f} m  angle {:.4f} rad  {:.1f} deg", time, point.distance,
                       point.angle, degrees(point));
}

std::string positionCsvHeader() {
    return "time,distance_m,angle_rad,angle_deg";
}

// The fields must keep the order of positionCsvHeader().
std::string positionCsv(PolarPoint2D const& point, std::string const& time) {
    return fmt::format("{},{:.3f},{:.6f},{:.2f}", time, point.distance, point.angle,
                       degrees(point));
}

nlohmann::ordered_json positionJson(PolarPoint2D const& point, std::string const& time) {
    return {{"time", time},
            {"distance_m", rounded(point.distance, 3)},
            {"angle_rad", rounded(point.angle, 6)},
            {"angle_deg", rounded(degrees(point), 2)}};
}

}  // namespace velmora::uwbctl
