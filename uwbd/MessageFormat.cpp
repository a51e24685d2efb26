#include "MessageFormat.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include <fmt/compile.h>
#include <fmt/format.h>
#include <portlink/UtcTime.h>

namespace velmora::uwbd {

std::string_view stateName(DeviceState state) {
    switch (state) {
        case DeviceState::Online:
            return "online";
        case DeviceState::Offline:
            return "offline";
        case DeviceState::Lost:
            break;
    }
    return "lost";
}

std::string jsonString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char const c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

std::string rtlsPositionJson(std::string_view device, RtlsDevice::tracker_msg_t const& frame,
                             SystemTime time) {
    // Formats parsed at compile time, into a buffer on the stack that becomes the string at the
    // end: this runs for every frame of every tracker.
    fmt::memory_buffer out;
    auto const to = std::back_inserter(out);
    fmt::format_to(to, FMT_COMPILE(R"({{"device":{},"seq":{},"time":"{}","valid":{})"),
                   jsonString(device), frame.first_value, portlink::utcTimestamp(time),
                   frame.position_valid ? "true" : "false");
    if (frame.position_valid) {
        fmt::format_to(to, FMT_COMPILE(R"(,"x_mm":{},"y_mm":{},"z_mm":{})"), frame.position[0],
                       frame.position[1], frame.position[2]);
    }
    out.append(std::string_view(R"(,"anchors":[)"));
    bool first = true;
    for (auto const& anchor : frame.anchors) {
        fmt::format_to(
            to, FMT_COMPILE(R"({}{{"id":{},"label":"0x{:x}","distance_mm":{},"quality":{}}})"),
            first ? "" : ",", anchor.number, anchor.label, anchor.value_1, anchor.value_2);
        first = false;
    }
    out.append(std::string_view("]}"));
    return std::string(out.data(), out.size());
}

namespace {

// A fixed number of decimals without trailing zeros, so that the float's conversion noise
// (2.8930001 for 2893 mm) stays out of the message; "null" for a value that is no number.
std::string decimal(double value, int decimals) {
    if (!std::isfinite(value)) {
        return "null";
    }
    std::string text = fmt::format("{:.{}f}", value, decimals);
    while (text.back() == '0') {
        text.pop_back();
    }
    if (text.back() == '.') {
        text.pop_back();
    }
    return text == "-0" ? "0" : text;
}

}  // namespace

std::string beaconPositionJson(std::string_view device, PolarPoint2D const& point,
                               SystemTime time) {
    // 0.1 mm and 0.00001 rad: finer than the beacon reports (0.1 mm, 0.1 degree).
    return fmt::format(R"({{"device":{},"time":"{}","distance_m":{},"angle_rad":{}}})",
                       jsonString(device), portlink::utcTimestamp(time), decimal(point.distance, 4),
                       decimal(point.angle, 5));
}

std::string deviceStatusJson(DeviceStatus const& status) {
    return fmt::format(
        R"({{"state":"{}","frames":{},"invalid":{},"reconnects":{},"dropped":{},"since":"{}"}})",
        stateName(status.state), status.frames, status.invalid, status.reconnects, status.dropped,
        portlink::utcTimestamp(status.since));
}

std::string serviceStatusJson(bool online) {
    return online ? R"({"state":"online"})" : R"({"state":"offline"})";
}

}  // namespace velmora::uwbd
