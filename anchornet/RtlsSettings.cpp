/*
 * Turns a cached setting into the text that front ends show: strings pass through, switches become
 * "on" or "off", and numbers alone take their look from the descriptor's format.
 */
#include <anchornet/RtlsSettings.h>

#include <cstdio>

namespace velmora::anchornet {

namespace {

// The longest result, "0x" with sixteen digits and the terminator, needs 19 of the 24 bytes. 2561
// gives "0xa01".
std::string hexText(int64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

std::string showSetting(RtlsSetting const& setting, SettingValue const& value) {
    if (auto const* text = std::get_if<std::string>(&value)) {
        return *text;
    }
    if (auto const* on = std::get_if<bool>(&value)) {
        return *on ? "on" : "off";
    }
    int64_t const number = std::get<int64_t>(value);
    switch (setting.format) {
        case SettingFormat::Hex:
            return hexText(number);
        case SettingFormat::Milliseconds:
            return std::to_string(number) + " ms";
        case SettingFormat::Millimetres:
            return std::to_string(number) + " mm";
        default:
            return std::to_string(number);
    }
}

}  // namespace velmora::anchornet
