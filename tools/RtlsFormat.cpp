/*
 * Renders a device's settings as a table or as a JSON object by walking the same list,
 * anchornet::kRtlsSettings, so an entry added there reaches both outputs in list order without a
 * change here.
 */
#include <tools/RtlsFormat.h>

#include <variant>

#include <anchornet/RtlsSettings.h>

#include <tools/Output.h>

namespace velmora::uwbctl {

std::string configTable(RtlsDevice const& device) {
    std::vector<std::pair<std::string, std::string>> rows;
    rows.reserve(std::size(anchornet::kRtlsSettings));
    for (auto const& setting : anchornet::kRtlsSettings) {
        rows.emplace_back(setting.label, anchornet::showSetting(setting, setting.value(device)));
    }
    return alignedTable(rows);
}

nlohmann::ordered_json configJson(RtlsDevice const& device) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (auto const& setting : anchornet::kRtlsSettings) {
        auto const value = setting.value(device);
        // Labels and network IDs are hexadecimal text in every output format.
        if (setting.format == anchornet::SettingFormat::Hex) {
            json[setting.json_name] = anchornet::showSetting(setting, value);
            continue;
        }
        // Visiting stores the variant's held value in its own type, where showSetting would give
        // the table's text.
        std::visit([&](auto const& v) { json[setting.json_name] = v; }, value);
    }
    return json;
}

}  // namespace velmora::uwbctl
