#include "RtlsFormat.h"

#include <fmt/format.h>

#include "Output.h"

namespace velmora::uwbctl {

namespace {

// A frame carries at most this many anchor groups; the CSV row has room for all of them.
constexpr int kMaxAnchors = 4;

char const* onOff(bool on) {
    return on ? "on" : "off";
}

std::string typeName(RtlsDevice::device_type type) {
    return type == RtlsDevice::TRACKER ? "tracker" : "anchor";
}

std::string msgModeName(RtlsDevice::tracker_msg_mode mode) {
    return mode == RtlsDevice::TRACKER_MSG_LONG ? "long" : "short";
}

}  // namespace

std::string configTable(RtlsDevice const& device) {
    auto mm = [](int32_t value) { return std::to_string(value) + " mm"; };
    return alignedTable({
        {"Device type", typeName(device.deviceType())},
        {"Firmware version", device.firmwareVersion()},
        {"Serial ID", device.serialId()},
        {"Initiator mode", onOff(device.initiatorMode())},
        {"Device priority", std::to_string(device.devicePriority())},
        {"Device label", hex(device.deviceLabel())},
        {"Network ID", hex(device.networkId())},
        {"Update time", std::to_string(device.updateTimeMs()) + " ms"},
        {"Auto anchor positioning", onOff(device.aapEnabled())},
        {"Anchor height (AAP)", mm(device.anchorHeightMm())},
        {"Tracker stream", onOff(device.trackerStreamEnabled())},
        {"Tracker messages", msgModeName(device.trackerMsgMode())},
        {"LED", onOff(device.ledEnabled())},
        {"Position X", mm(device.positionXMm())},
        {"Position Y", mm(device.positionYMm())},
        {"Position Z", mm(device.positionZMm())},
    });
}

nlohmann::ordered_json configJson(RtlsDevice const& device) {
    return {
        {"device_type", typeName(device.deviceType())},
        {"firmware_version", device.firmwareVersion()},
        {"serial_id", device.serialId()},
        {"initiator_mode", device.initiatorMode()},
        {"device_priority", device.devicePriority()},
        {"device_label", hex(device.deviceLabel())},
        {"network_id", hex(device.networkId())},
        {"update_time_ms", device.updateTimeMs()},
        {"aap_enabled", device.aapEnabled()},
        {"anchor_height_mm", device.anchorHeightMm()},
        {"tracker_stream_enabled", device.trackerStreamEnabled()},
        {"tracker_msg_mode", msgModeName(device.trackerMsgMode())},
        {"led_enabled", device.ledEnabled()},
        {"position_x_mm", device.positionXMm()},
        {"position_y_mm", device.positionYMm()},
        {"position_z_mm", device.positionZMm()},
    };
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
