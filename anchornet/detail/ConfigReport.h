#pragma once

// The text configuration report of an RTLS device: its fixed texts, how a line splits into key and
// value, and the value conversions. Pure functions, usable from any thread.
//
// Failures: parseDecimal32 and parseDecimal16 throw std::invalid_argument (no digits) or
// std::out_of_range (outside the signed 32-bit range), both with the message "stoi"; the other
// functions never fail.

#include <array>
#include <cstdint>
#include <string>

namespace velmora::anchornet {

// The keys of the sixteen settings are in the public table of anchornet/RtlsSettings.h.

// The line that ends a report.
inline constexpr char kReportEnd[] = "CONFIG:END";

inline constexpr char kEnabledText[] = "Enabled";
inline constexpr char kAnchorText[] = "Anchor";
inline constexpr char kLongText[] = "Long";

struct ReportLine {
    std::string key;
    std::string value;
};

// The line without one carriage return that ends it, for devices that end their lines with
// CR LF; nothing else is trimmed. Report lines and tracker lines both pass through it.
std::string withoutLineEndCr(std::string line);

// Key = text before the first colon, value = all text after it (nothing trimmed). A line without
// a colon is its own key and its own value.
ReportLine splitReportLine(std::string const& line);

// Base-16 unsigned conversion (leading blanks, sign and 0x prefix accepted, stops at the first
// non-digit, 0 without digits, saturates on overflow), low 16 bits.
uint16_t parseHexadecimal16(std::string const& text);
// Base-10 conversion of std::stoi: leading blanks skipped, trailing text ignored.
int32_t parseDecimal32(std::string const& text);
// parseDecimal32, then its low 16 bits (-1 gives 65535, 65536 gives 0).
uint16_t parseDecimal16(std::string const& text);

}  // namespace velmora::anchornet
