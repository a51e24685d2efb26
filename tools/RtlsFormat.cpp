#include "RtlsFormat.h"

#include <variant>

#include <anchornet/RtlsSettings.h>
#include <fmt/format.h>

#include "Output.h"

namespace velmora::uwbctl {

namespace {

// A frame carries at most this many anchor groups; the CSV row has room for all of them.
constexpr int kMaxAnchors = 4;

}  // namespace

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
        std::visit([&](auto const& v) { json[setting.json_name] = v; }, value);
    }
    return json;
}

std::string trackerText(RtlsDevice::tracker_msg_t const& frame, std::string const& time) {
    std::string line = fmt::format("{} | {} | position {} {} {} mm{}", time, frame.first_value,
                                   frame.position[0], frame.position[1], frame.position[2],
                                   frame.position_valid ? "" : " (not valid)");
    for (auto const& anchor : frame.anchors) {
        line += fmt::format(" | D{} {} {} {} {} {}", anchor.number, hex(anchor.label),
                            anchor.value_1, anchor.value_2, anchor.value_3, anchor.value_4);
    }
    return line;
}

std::string trackerCsvHeader() {
    std::string header = "time,first_value,x_mm,y_mm,z_mm,position_valid,anchors";
    for (int n = 1; n <= kMaxAnchors; ++n) {
        header += fmt::format(
            ",a{0}_number,a{0}_label,a{0}_value1,a{0}_value2,a{0}_value3,"
            "a{0}_value4",
            n);
    }
    return header;
}

std::string trackerCsv(RtlsDevice::tracker_msg_t const& frame, std::string const& time) {
    std::string row = fmt::format("{},{},{},{},{},{},{}", time, frame.first_value,
                                  frame.position[0], frame.position[1], frame.position[2],
                                  frame.position_valid ? 1 : 0, frame.anchors.size());
    for (int n = 0; n < kMaxAnchors; ++n) {
        if (n < static_cast<int>(frame.anchors.size())) {
            auto const& a = frame.anchors[static_cast<std::size_t>(n)];
            row += fmt::format(",{},{},{},{},{},{}", a.number, hex(a.label), a.value_1, a.value_2,
                               a.value_3, a.value_4);
        } else {
            row += ",,,,,,";
        }
    }
    return row;
}

nlohmann::ordered_json trackerJson(RtlsDevice::tracker_msg_t const& frame,
                                   std::string const& time) {
    nlohmann::ordered_json anchors = nlohmann::ordered_json::array();
    for (auto const& a : frame.anchors) {
        anchors.push_back({{"number", a.number},
                           {"label", hex(a.label)},
                           {"values", {a.value_1, a.value_2, a.value_3, a.value_4}}});
    }
    return {{"time", time},
            {"first_value", frame.first_value},
            {"position_mm", {frame.position[0], frame.position[1], frame.position[2]}},
            {"position_valid", frame.position_valid},
            {"anchors", anchors}};
}

}  // namespace velmora::uwbctl
