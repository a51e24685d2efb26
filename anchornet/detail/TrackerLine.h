#pragma once

// The text lines of a tracker's stream: one frame per line, fields separated by commas,
//   first value, 0 to 4 anchor groups (Dn, label in hex, four decimal values), x, y, z
// where a position field may be "N/A". Pure functions, usable from any thread; none throws.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <anchornet/RtlsDevice.h>

namespace velmora::anchornet {

inline constexpr char kFieldSeparator = ',';
inline constexpr char kAnchorMark = 'D';
inline constexpr char kNotAvailable[] = "N/A";
inline constexpr std::size_t kMaxAnchorGroups = 4;
inline constexpr std::size_t kFieldsPerGroup = 6;

// Every delimiter ends a field (empty where two meet or the text begins with one); the text after
// the last delimiter is a field only when it is not empty. An empty text has no fields.
std::vector<std::string> splitFields(std::string const& text, char delimiter);

// The line up to its first NUL byte.
std::string cutAtNul(std::string line);

// 1 + 6k + 3 fields for k = 0 to 4 groups.
bool isTrackerFieldCount(std::size_t count);

// The frame of a line's fields; nothing when the count is wrong or a field cannot be converted.
std::optional<RtlsDevice::tracker_msg_t> parseTrackerFields(std::vector<std::string> const& fields);

// The frame of a whole line: what parseTrackerFields(splitFields(line, kFieldSeparator)) gives,
// without a string for every field (the stream parses a hundred lines a second per tracker).
std::optional<RtlsDevice::tracker_msg_t> parseTrackerLine(std::string_view line);

}  // namespace velmora::anchornet
