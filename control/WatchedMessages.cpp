/*
 * Turns watched JSON messages into the drivers' types, all or nothing: each field passes through a
 * checking helper, and one that fails makes the whole result empty. Fields are looked up with a
 * null default, so a missing one takes the same path as an explicit null. wholeOf() and labelOf()
 * refuse null, while numberOrNan() accepts it.
 */
#include <control/WatchedMessages.h>

#include <cmath>
#include <exception>
#include <limits>
#include <string>

namespace velmora::control {

namespace {

using Json = nlohmann::ordered_json;

template <typename Number>
std::optional<Number> wholeOf(Json const& value) {
    // A number written with a fraction, such as 3.0, is a float to the parser and is refused.
    if (!value.is_number_integer()) {
        return std::nullopt;
    }
    auto const number = value.get<int64_t>();
    // The range is checked before narrowing: 300 for a uint8_t gives nothing, where a bare cast
    // would give 44.
    if (number < std::numeric_limits<Number>::min() ||
        number > std::numeric_limits<Number>::max()) {
        return std::nullopt;
    }
    return static_cast<Number>(number);
}

// "0xa01" as written by the vocabulary.
std::optional<uint16_t> labelOf(Json const& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    std::string const text = value.get<std::string>();
    // "0x" and one to four more characters: "0xa01" has 5 and gives 2561.
    if (text.size() < 3 || text.size() > 6 || text.compare(0, 2, "0x") != 0) {
        return std::nullopt;
    }
    std::size_t used = 0;
    unsigned long number = 0;
    try {
        number = std::stoul(text.substr(2), &used, 16);
    } catch (std::exception const&) {
        return std::nullopt;
    }
    // stoul() stops at the first character that is no hex digit and accepts a sign, so it would
    // read "0x1g" as 1; there it used 1 of 2 characters, and the label is refused.
    if (used != text.size() - 2 || text[2] == '-' || text[2] == '+' || number > 0xFFFF) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(number);
}

std::optional<RtlsDevice::anchor_data_t> anchorOf(Json const& group) {
    if (!group.is_object() || !group.contains("values") || !group["values"].is_array() ||
        group["values"].size() != 4) {
        return std::nullopt;
    }
    auto const number = wholeOf<uint8_t>(group.value("number", Json()));
    auto const label = labelOf(group.value("label", Json()));
    if (!number || !label) {
        return std::nullopt;
    }
    RtlsDevice::anchor_data_t anchor;
    anchor.number = *number;
    anchor.label = *label;
    // Lets the loop below fill the four separate members in the order of the JSON array.
    int32_t* const values[] = {&anchor.value_1, &anchor.value_2, &anchor.value_3, &anchor.value_4};
    for (std::size_t i = 0; i < 4; ++i) {
        auto const value = wholeOf<int32_t>(group["values"][i]);
        if (!value) {
            return std::nullopt;
        }
        *values[i] = *value;
    }
    return anchor;
}

// JSON has no NaN, and the library writes it as null, so null is read back as NaN. A distance or
// angle the message lacks arrives as null too.
std::optional<double> numberOrNan(Json const& value) {
    if (value.is_null()) {
        return std::nan("");
    }
    if (!value.is_number()) {
        return std::nullopt;
    }
    return value.get<double>();
}

}  // namespace

std::optional<RtlsDevice::tracker_msg_t> trackerFrameOf(Json const& message) {
    // The object check must come first, because value() throws on anything else.
    if (!message.is_object() || message.value("type", "") != "tracker_frame") {
        return std::nullopt;
    }
    RtlsDevice::tracker_msg_t frame;
    auto const first = wholeOf<int32_t>(message.value("first_value", Json()));
    auto const valid = message.value("position_valid", Json());
    if (!first || !valid.is_boolean()) {
        return std::nullopt;
    }
    frame.first_value = *first;
    frame.position_valid = valid.get<bool>();
    // The axes are read only for a valid position, so a frame without one may leave them out or
    // hold null there.
    if (frame.position_valid) {
        char const* const axes[] = {"x_mm", "y_mm", "z_mm"};
        for (std::size_t i = 0; i < 3; ++i) {
            auto const value = wholeOf<int32_t>(message.value(axes[i], Json()));
            if (!value) {
                return std::nullopt;
            }
            frame.position[i] = *value;
        }
    }
    // No "anchors" at all counts as an empty list; one that is not an array, or one malformed
    // group in it, discards the frame.
    auto const anchors = message.value("anchors", Json::array());
    if (!anchors.is_array()) {
        return std::nullopt;
    }
    for (auto const& group : anchors) {
        auto anchor = anchorOf(group);
        if (!anchor) {
            return std::nullopt;
        }
        frame.anchors.push_back(*anchor);
    }
    return frame;
}

std::optional<PolarPoint2D> beaconPointOf(Json const& message) {
    if (!message.is_object() || message.value("type", "") != "beacon_point") {
        return std::nullopt;
    }
    auto const distance = numberOrNan(message.value("distance_m", Json()));
    auto const angle = numberOrNan(message.value("angle_rad", Json()));
    if (!distance || !angle) {
        return std::nullopt;
    }
    return PolarPoint2D{static_cast<float>(*distance), static_cast<float>(*angle)};
}

}  // namespace velmora::control
