/*
 * Turns lines of a text report into key and value strings and those strings into numbers; the
 * decimal conversions go through std::stoi and can throw, the hexadecimal one goes through strtoul
 * and does not.
 */
#include <anchornet/detail/ConfigReport.h>

#include <cstdlib>

namespace velmora::anchornet {

std::string withoutLineEndCr(std::string line) {
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

ReportLine splitReportLine(std::string const& line) {
    auto const colon = line.find(':');
    if (colon == std::string::npos) {
        return {line, line};
    }
    return {line.substr(0, colon), line.substr(colon + 1)};
}

uint16_t parseHexadecimal16(std::string const& text) {
    // A minus sign wraps in strtoul before the mask, so "-1" gives 65535.
    return static_cast<uint16_t>(std::strtoul(text.c_str(), nullptr, 16) & 0xFFFFUL);
}

int32_t parseDecimal32(std::string const& text) {
    return std::stoi(text, nullptr, 10);
}

uint16_t parseDecimal16(std::string const& text) {
    return static_cast<uint16_t>(static_cast<uint32_t>(parseDecimal32(text)) & 0xFFFFU);
}

}  // namespace velmora::anchornet
