#include <uwbd/MessageFormat.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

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

namespace {

// A JSON text put together piece by piece, literal text and numbers with nothing parsed at run
// time, in a string sized at the start for what goes in (and grown should it not be). Builds every
// position of every tracker.
class JsonText {
public:
    explicit JsonText(std::size_t room) : text_(room, '\0') {}

    template <std::size_t N>
    JsonText& text(char const (&literal)[N]) {
        return put(literal, N - 1);
    }
    JsonText& text(std::string_view piece) { return put(piece.data(), piece.size()); }
    template <typename Integer>
    JsonText& number(Integer value) {
        fmt::format_int const digits(value);
        return put(digits.data(), digits.size());
    }
    // Lower-case hex digits without leading zeros.
    JsonText& hex(unsigned value) {
        char digits[2 * sizeof value];
        char const* const end = std::to_chars(std::begin(digits), std::end(digits), value, 16).ptr;
        return put(digits, static_cast<std::size_t>(end - digits));
    }
    std::string take() {
        text_.resize(used_);
        return std::move(text_);
    }

private:
    JsonText& put(char const* data, std::size_t size) {
        if (text_.size() - used_ < size) {
            text_.resize(2 * text_.size() + size);
        }
        std::memcpy(text_.data() + used_, data, size);
        used_ += size;
        return *this;
    }

    std::string text_;
    std::size_t used_ = 0;
};

// Room for everything of a frame besides the device's name, its time and its anchor groups, and
// for one anchor group: the longest numbers included.
constexpr std::size_t kRtlsFrameRoom = 160;
constexpr std::size_t kRtlsAnchorRoom = 80;

}  // namespace

std::string rtlsPositionJson(std::string_view device, RtlsDevice::tracker_msg_t const& frame,
                             SystemTime time) {
    std::string const name = jsonString(device);
    std::string const stamp = portlink::utcTimestamp(time);
    JsonText out(kRtlsFrameRoom + name.size() + stamp.size() +
                 kRtlsAnchorRoom * frame.anchors.size());
    out.text(R"({"device":)").text(name);
    out.text(R"(,"seq":)").number(frame.first_value);
    out.text(R"(,"time":")").text(stamp);
    out.text(frame.position_valid ? R"(","valid":true)" : R"(","valid":false)");
    if (frame.position_valid) {
        out.text(R"(,"x_mm":)").number(frame.position[0]);
        out.text(R"(,"y_mm":)").number(frame.position[1]);
        out.text(R"(,"z_mm":)").number(frame.position[2]);
    }
    out.text(R"(,"anchors":[)");
    bool first = true;
    for (auto const& anchor : frame.anchors) {
        out.text(first ? R"({"id":)" : R"(,{"id":)").number(static_cast<unsigned>(anchor.number));
        out.text(R"(,"label":"0x)").hex(anchor.label);
        out.text(R"(","distance_mm":)").number(anchor.value_1);
        out.text(R"(,"quality":)").number(anchor.value_2).text("}");
        first = false;
    }
    out.text("]}");
    return out.take();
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
