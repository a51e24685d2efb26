/*
 * Writes one polar point as JSON, a CSV row or a line of text. All three take their numbers from
 * the same three text functions, so they agree on decimals. An empty number text marks a value
 * that is not finite, and each format replaces it in its own way or leaves it empty.
 */
#include <messages/BeaconPointMessage.h>

#include <fmt/format.h>

#include <messages/JsonText.h>
#include <messages/NumberText.h>
#include <messages/Vocabulary.h>

namespace velmora::messages {

namespace {

namespace field = beacon_point;

constexpr double kPi = 3.14159265358979323846;

// For example, 0.1047 rad becomes about 5.9989 before rounding.
double degrees(PolarPoint2D const& point) {
    return static_cast<double>(point.angle) * 180.0 / kPi;
}

// JSON has no literal for NaN or infinity, and an empty value after the colon would make the
// object unparsable.
std::string orNull(std::string text) {
    if (text.empty()) {
        text = "null";
    }
    return text;
}

std::string orNotAvailable(std::string text) {
    if (text.empty()) {
        text = "n/a";
    }
    return text;
}

}  // namespace

std::string distanceText(PolarPoint2D const& point) {
    return decimalText(point.distance, field::kDistanceDecimals);
}

std::string angleText(PolarPoint2D const& point) {
    return decimalText(point.angle, field::kAngleDecimals);
}

std::string angleDegreesText(PolarPoint2D const& point) {
    return decimalText(degrees(point), field::kAngleDegreesDecimals);
}

// The device name gets its quotes and escapes from jsonString, but the time goes in as it is, so
// it must hold no quote or backslash.
std::string beaconPointJson(std::string_view device, std::string_view time,
                            PolarPoint2D const& point) {
    return fmt::format(
        R"({{"type":"beacon_point","version":{},"device":{},"time":"{}","distance_m":{},)"
        R"("angle_rad":{},"angle_deg":{}}})",
        kVocabularyVersion, jsonString(device), time, orNull(distanceText(point)),
        orNull(angleText(point)), orNull(angleDegreesText(point)));
}

std::string beaconPointCsvHeader() {
    return fmt::format("{},{},{},{}", field::kTime.key, field::kDistance.key, field::kAngle.key,
                       field::kAngleDegrees.key);
}

// A missing number leaves its field empty but keeps the commas, so later columns stay under their
// headers.
std::string beaconPointCsv(std::string_view time, PolarPoint2D const& point) {
    return fmt::format("{},{},{},{}", time, distanceText(point), angleText(point),
                       angleDegreesText(point));
}

std::string beaconPointText(std::string_view time, PolarPoint2D const& point) {
    return fmt::format("{}  distance {} m  angle {} rad  {} deg", time,
                       orNotAvailable(distanceText(point)), orNotAvailable(angleText(point)),
                       orNotAvailable(angleDegreesText(point)));
}

}  // namespace velmora::messages
