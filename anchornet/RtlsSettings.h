#pragma once

// The sixteen settings of an anchor's or tracker's configuration report, one descriptor each: the
// key of its report line, the label and the JSON name that front ends show it under, how its value
// is shown, and where the driver keeps it. The driver takes its report keys from this table; the
// console and uwbctl build their views of the settings from it, so a setting shows up everywhere
// from its one line here.
//
// Failures: none; pure functions and a constant table.
// Threads: any thread; the value readers read the device's cached configuration without a lock,
// under the rules of RtlsDevice.h.

#include <array>
#include <cstdint>
#include <string>
#include <variant>

#include <anchornet/RtlsDevice.h>

namespace velmora::anchornet {

// How a value is shown: as it is, "on"/"off", a decimal number, "0x" and hexadecimal digits, or a
// decimal number with its unit.
enum class SettingFormat { Text, OnOff, Number, Hex, Milliseconds, Millimetres };

// A cached value: a text (names such as "tracker" or "long" included), a switch or a number.
using SettingValue = std::variant<std::string, bool, int64_t>;

struct RtlsSetting {
    RtlsDevice::device_params param;
    char const* report_key;  // the configuration report's key, exactly as the device writes it
    char const* label;       // what a person reads
    char const* json_name;   // the member name in machine-readable output
    SettingFormat format;
    SettingValue (*value)(RtlsDevice const& device);  // the driver's cached value
};

// In the order of device_params, which is the order of the report. Report keys are compared
// exactly: "Network Update Time[ms]" has no blank before its bracket, every key ending in "[mm]"
// has one.
inline constexpr std::array<RtlsSetting, 16> kRtlsSettings{{
    {RtlsDevice::DEVICE_TYPE, "Device Type", "Device type", "device_type", SettingFormat::Text,
     [](RtlsDevice const& d) -> SettingValue {
         return d.deviceType() == RtlsDevice::TRACKER ? "tracker" : "anchor";
     }},
    {RtlsDevice::FIRMWARE_VERSION, "VELMORA UWB 3D RTLS Firmware Version", "Firmware version",
     "firmware_version", SettingFormat::Text,
     [](RtlsDevice const& d) -> SettingValue { return d.firmwareVersion(); }},
    {RtlsDevice::SERIAL_ID, "Serial ID", "Serial ID", "serial_id", SettingFormat::Text,
     [](RtlsDevice const& d) -> SettingValue { return d.serialId(); }},
    {RtlsDevice::INITIATOR_MODE, "Initiator Mode", "Initiator mode", "initiator_mode",
     SettingFormat::OnOff, [](RtlsDevice const& d) -> SettingValue { return d.initiatorMode(); }},
    {RtlsDevice::DEVICE_PRIORITY, "Device Priority", "Device priority", "device_priority",
     SettingFormat::Number,
     [](RtlsDevice const& d) -> SettingValue { return int64_t{d.devicePriority()}; }},
    {RtlsDevice::DEVICE_LABEL, "Device Label", "Device label", "device_label", SettingFormat::Hex,
     [](RtlsDevice const& d) -> SettingValue { return int64_t{d.deviceLabel()}; }},
    {RtlsDevice::NETWORK_ID, "Network ID", "Network ID", "network_id", SettingFormat::Hex,
     [](RtlsDevice const& d) -> SettingValue { return int64_t{d.networkId()}; }},
    {RtlsDevice::UPDATE_TIME, "Network Update Time[ms]", "Update time", "update_time_ms",
     SettingFormat::Milliseconds,
     [](RtlsDevice const& d) -> SettingValue { return int64_t{d.updateTimeMs()}; }},
    {RtlsDevice::AUTO_ANCHOR_POSITIONING, "Auto Anchor Positioning (AAP)",
     "Auto anchor positioning", "aap_enabled", SettingFormat::OnOff,
     [](RtlsDevice const& d) -> SettingValue { return d.aapEnabled(); }},
    {RtlsDevice::ANCHOR_HEIGHT, "Anchor Height for AAP [mm]", "Anchor height (AAP)",
     "anchor_height_mm", SettingFormat::Millimetres,
     [](RtlsDevice const& d) -> SettingValue { return int64_t{d.anchorHeightMm()}; }},
    {RtlsDevice::TRACKER_STREAM_MODE, "Tracker Stream Mode", "Tracker stream",
     "tracker_stream_enabled", SettingFormat::OnOff,
     [](RtlsDevice const& d) -> SettingValue { return d.trackerStreamEnabled(); }},
    {RtlsDevice::TRACKER_MESSAGE_MODE, "Tracker Message Mode", "Tracker messages",
     "tracker_msg_mode", SettingFormat::Text,
     [](RtlsDevice const& d) -> SettingValue {
         return d.trackerMsgMode() == RtlsDevice::TRACKER_MSG_LONG ? "long" : "short";
     }},
    {RtlsDevice::LED_MODE, "LED Mode", "LED", "led_enabled", SettingFormat::OnOff,
     [](RtlsDevice const& d) -> SettingValue { return d.ledEnabled(); }},
    {RtlsDevice::POSITION_X, "Device Position X [mm]", "Position X", "position_x_mm",
     SettingFormat::Millimetres,
     [](RtlsDevice const& d) -> SettingValue { return int64_t{d.positionXMm()}; }},
    {RtlsDevice::POSITION_Y, "Device Position Y [mm]", "Position Y", "position_y_mm",
     SettingFormat::Millimetres,
     [](RtlsDevice const& d) -> SettingValue { return int64_t{d.positionYMm()}; }},
    {RtlsDevice::POSITION_Z, "Device Position Z [mm]", "Position Z", "position_z_mm",
     SettingFormat::Millimetres,
     [](RtlsDevice const& d) -> SettingValue { return int64_t{d.positionZMm()}; }},
}};

// The value as both front ends show it, e.g. "tracker", "on", "0xa01", "100 ms", "2000 mm".
[[gnu::visibility("default")]] std::string showSetting(RtlsSetting const& setting,
                                                       SettingValue const& value);

}  // namespace velmora::anchornet
