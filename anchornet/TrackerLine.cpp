/*
 * Cuts a received line into fields and converts them into a tracker message: a leading number, a
 * run of optional anchor groups, then three coordinates. parseTrackerFields checks the field count
 * first and then walks the fields with one index. A number that does not convert ends in an empty
 * optional, so the caller sees no conversion exception.
 */
#include "anchornet/detail/TrackerLine.h"

#include <algorithm>
#include <stdexcept>

#include "anchornet/detail/ConfigReport.h"

namespace velmora::anchornet {

std::vector<std::string> splitFields(std::string const& text, char delimiter) {
    std::vector<std::string> fields;
    // One more than the number of delimiters is an upper limit. "a,,b" keeps its empty middle
    // field, but "a,b," gives two fields and an empty text gives none.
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
    // Without a NUL the line comes back unchanged.
    auto const nul = line.find('\0');
    if (nul != std::string::npos) {
        line.resize(nul);
    }
    return line;
}

bool isTrackerFieldCount(std::size_t count) {
    // The 4 stands for the leading number and the three coordinates. Testing the lower limit first
    // keeps the unsigned count - 4 from wrapping.
    return count >= 4 && count <= 4 + kMaxAnchorGroups * kFieldsPerGroup &&
           (count - 4) % kFieldsPerGroup == 0;
}

std::optional<RtlsDevice::tracker_msg_t> parseTrackerFields(
    std::vector<std::string> const& fields) {
    if (!isTrackerFieldCount(fields.size())) {
        return std::nullopt;
    }
    RtlsDevice::tracker_msg_t message;
    message.anchors.reserve(kMaxAnchorGroups);
    try {
        message.first_value = parseDecimal32(fields[0]);
        std::size_t i = 1;
        for (std::size_t pass = 0; pass < kMaxAnchorGroups; ++pass) {
            // The group's first field must exist and hold at least one character to be tested.
            if (i >= fields.size() || fields[i].empty()) {
                return std::nullopt;
            }
            // A field without the mark leaves i in place, so the remaining passes do nothing and i
            // ends on the first coordinate.
            if (fields[i][0] != kAnchorMark) {
                continue;  // the next pass tests the same field again
            }
            if (fields[i].size() < 2 || i + kFieldsPerGroup > fields.size()) {
                return std::nullopt;
            }
            RtlsDevice::anchor_data_t anchor;
            // The group number is the single character after the mark: '3' gives 3.
            anchor.number = static_cast<uint8_t>(fields[i][1] - '0');
            anchor.label = parseHexadecimal16(fields[i + 1]);
            anchor.value_1 = parseDecimal32(fields[i + 2]);
            anchor.value_2 = parseDecimal32(fields[i + 3]);
            anchor.value_3 = parseDecimal32(fields[i + 4]);
            anchor.value_4 = parseDecimal32(fields[i + 5]);
            message.anchors.push_back(anchor);
            i += kFieldsPerGroup;
        }
        if (i + 3 > fields.size()) {
            return std::nullopt;
        }
        for (std::size_t k = 0; k < 3; ++k) {
            std::string const& field = fields[i + k];
            if (field == kNotAvailable) {
                message.position[k] = 0;
                // One missing coordinate invalidates the whole position, though the others are
                // still converted.
                message.position_valid = false;
            } else {
                message.position[k] = parseDecimal32(field);
            }
        }
    } catch (std::invalid_argument const&) {
        return std::nullopt;
    } catch (std::out_of_range const&) {
        return std::nullopt;
    }
    return message;
}

}  // namespace velmora::anchornet
