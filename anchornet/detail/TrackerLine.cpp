#include <anchornet/detail/TrackerLine.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <stdexcept>
#include <string_view>

#include <anchornet/detail/ConfigReport.h>

namespace velmora::anchornet {

std::vector<std::string> splitFields(std::string const& text, char delimiter) {
    std::vector<std::string> fields;
    fields.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), delimiter)) + 1);
    std::size_t start = 0;
    while (start < text.size()) {
        auto const end = text.find(delimiter, start);
        if (end == std::string::npos) {
            fields.push_back(text.substr(start));
            break;
        }
        fields.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

std::string cutAtNul(std::string line) {
    auto const nul = line.find('\0');
    if (nul != std::string::npos) {
        line.resize(nul);
    }
    return line;
}

bool isTrackerFieldCount(std::size_t count) {
    return count >= 4 && count <= 4 + kMaxAnchorGroups * kFieldsPerGroup &&
           (count - 4) % kFieldsPerGroup == 0;
}

namespace {

inline constexpr std::size_t kMaxTrackerFields = 4 + kMaxAnchorGroups * kFieldsPerGroup;

// A stream field as parseDecimal32 reads it. Fields are almost always an optional minus and at
// most nine digits, which cannot overflow and are read here directly; anything else (blanks, a plus
// sign, trailing text, long numbers) goes the full way. May throw as parseDecimal32 does.
int32_t decimalField(std::string_view text) {
    std::size_t const digits = text.size() - (!text.empty() && text[0] == '-' ? 1 : 0);
    int32_t value = 0;
    if (digits == 0 || digits > 9 ||
        std::from_chars(text.data(), text.data() + text.size(), value).ptr !=
            text.data() + text.size()) {
        return parseDecimal32(std::string(text));
    }
    return value;
}

// A label field as parseHexadecimal16 reads it: up to four hex digits directly, anything else (a
// prefix, blanks, a sign, longer text) the full way.
uint16_t hexadecimalField(std::string_view text) {
    uint16_t value = 0;
    if (text.empty() || text.size() > 4 ||
        std::from_chars(text.data(), text.data() + text.size(), value, 16).ptr !=
            text.data() + text.size()) {
        return parseHexadecimal16(std::string(text));
    }
    return value;
}

// The frame of a line's fields, whether they are strings or views of one line.
template <typename Fields>
std::optional<RtlsDevice::tracker_msg_t> frameOf(Fields const& fields, std::size_t count) {
    if (!isTrackerFieldCount(count)) {
        return std::nullopt;
    }
    RtlsDevice::tracker_msg_t message;
    message.anchors.reserve(kMaxAnchorGroups);
    try {
        message.first_value = decimalField(fields[0]);
        std::size_t i = 1;
        for (std::size_t pass = 0; pass < kMaxAnchorGroups; ++pass) {
            // The group's first field must exist and hold at least one character to be tested.
            if (i >= count || fields[i].empty()) {
                return std::nullopt;
            }
            if (fields[i][0] != kAnchorMark) {
                continue;  // the next pass tests the same field again
            }
            if (fields[i].size() < 2 || i + kFieldsPerGroup > count) {
                return std::nullopt;
            }
            RtlsDevice::anchor_data_t anchor;
            anchor.number = static_cast<uint8_t>(fields[i][1] - '0');
            anchor.label = hexadecimalField(fields[i + 1]);
            anchor.value_1 = decimalField(fields[i + 2]);
            anchor.value_2 = decimalField(fields[i + 3]);
            anchor.value_3 = decimalField(fields[i + 4]);
            anchor.value_4 = decimalField(fields[i + 5]);
            message.anchors.push_back(anchor);
            i += kFieldsPerGroup;
        }
        if (i + 3 > count) {
            return std::nullopt;
        }
        for (std::size_t k = 0; k < 3; ++k) {
            std::string_view const field = fields[i + k];
            if (field == kNotAvailable) {
                message.position[k] = 0;
                message.position_valid = false;
            } else {
                message.position[k] = decimalField(field);
            }
        }
    } catch (std::invalid_argument const&) {
        return std::nullopt;
    } catch (std::out_of_range const&) {
        return std::nullopt;
    }
    return message;
}

}  // namespace

std::optional<RtlsDevice::tracker_msg_t> parseTrackerFields(
    std::vector<std::string> const& fields) {
    return frameOf(fields, fields.size());
}

// The fields are cut as splitFields cuts them, as views into the line; a line with more fields
// than a frame can have is refused before it is cut any further.
std::optional<RtlsDevice::tracker_msg_t> parseTrackerLine(std::string_view line) {
    std::array<std::string_view, kMaxTrackerFields> fields;
    std::size_t count = 0;
    std::size_t start = 0;
    while (start < line.size()) {
        if (count == fields.size()) {
            return std::nullopt;
        }
        auto const end = line.find(kFieldSeparator, start);
        if (end == std::string_view::npos) {
            fields[count++] = line.substr(start);
            break;
        }
        fields[count++] = line.substr(start, end - start);
        start = end + 1;
    }
    return frameOf(fields, count);
}

}  // namespace velmora::anchornet
