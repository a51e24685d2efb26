#pragma once

// The one vocabulary of what leaves the project: the names, units and headings of a tracker frame,
// a beacon point and a device's status, as uwbd publishes them, uwbctl prints them and the console
// heads its tables. docs/messages.md describes every field; schemas/ holds a JSON Schema for each
// message.
//
// Raw device numbers keep the neutral names of the device protocol: a tracker's first field is
// `first_value` and an anchor group's four numbers are `values`, because the protocol gives them no
// meaning. The emulator's reading of the first two values (distance and link quality) is an extra
// that a consumer asks for by name (AnchorValues::WithEmulatorMeaning).
//
// Constants only; no failures.

#include <array>
#include <string_view>

namespace velmora::messages {

// Every JSON message carries `"version":kVocabularyVersion`. Messages without it are of the
// vocabulary before it (version 1).
inline constexpr int kVocabularyVersion = 2;

// What a message is, in its "type" field.
inline constexpr std::string_view kTrackerFrameType = "tracker_frame";
inline constexpr std::string_view kBeaconPointType = "beacon_point";
inline constexpr std::string_view kDeviceStatusType = "device_status";
inline constexpr std::string_view kServiceStatusType = "service_status";
inline constexpr std::string_view kTrackType = "track";
inline constexpr std::string_view kZoneStateType = "zone_state";
inline constexpr std::string_view kZoneEventType = "zone_event";

// One field as it appears in JSON and CSV (`key`) and as a person reads it (`heading`, with the
// unit in brackets where there is one).
struct Field {
    std::string_view key;
    std::string_view heading;
    std::string_view unit;  // empty: a count, a flag, a text or a raw device number
};

namespace tracker_frame {
inline constexpr Field kTime{"time", "Time (UTC)", ""};
inline constexpr Field kFirstValue{"first_value", "First value", ""};
inline constexpr Field kPositionValid{"position_valid", "Position valid", ""};
inline constexpr std::array<Field, 3> kPosition{{
    {"x_mm", "x [mm]", "mm"},
    {"y_mm", "y [mm]", "mm"},
    {"z_mm", "z [mm]", "mm"},
}};
inline constexpr Field kAnchorNumber{"number", "Anchor", ""};
inline constexpr Field kAnchorLabel{"label", "Label", ""};
// The four numbers of an anchor group, as the device wrote them: JSON "values":[v1,v2,v3,v4],
// CSV a<N>_value_1 to a<N>_value_4.
inline constexpr std::array<Field, 4> kAnchorValues{{
    {"value_1", "Value 1 (raw)", ""},
    {"value_2", "Value 2 (raw)", ""},
    {"value_3", "Value 3 (raw)", ""},
    {"value_4", "Value 4 (raw)", ""},
}};
// The emulator's convention for value 1 and value 2, given only when asked for.
inline constexpr Field kEmulatorDistance{"emulator_distance_mm", "Distance [mm] (emulator)", "mm"};
inline constexpr Field kEmulatorQuality{"emulator_quality", "Quality (emulator)", ""};
// A frame carries 0 to 4 anchor groups; a CSV row has room for all of them.
inline constexpr int kMaxAnchors = 4;
}  // namespace tracker_frame

namespace beacon_point {
inline constexpr Field kTime{"time", "Time (UTC)", ""};
inline constexpr Field kDistance{"distance_m", "Distance [m]", "m"};
inline constexpr Field kAngle{"angle_rad", "Angle [rad]", "rad"};
inline constexpr Field kAngleDegrees{"angle_deg", "Angle [deg]", "deg"};
// Decimals written: finer than the beacon reports (0.1 mm, 0.1 degree), so no digit it gave is
// lost, and trailing zeros are dropped so the float's conversion noise stays out.
inline constexpr int kDistanceDecimals = 4;
inline constexpr int kAngleDecimals = 5;
inline constexpr int kAngleDegreesDecimals = 2;
}  // namespace beacon_point

namespace device_status {
inline constexpr Field kState{"state", "State", ""};
inline constexpr Field kFrames{"frames", "Frames", ""};
inline constexpr Field kInvalid{"invalid", "Invalid", ""};
inline constexpr Field kReconnects{"reconnects", "Reconnects", ""};
inline constexpr Field kDropped{"dropped", "Dropped", ""};
inline constexpr Field kSkipped{"skipped", "Skipped", ""};
inline constexpr Field kSince{"since", "Since (UTC)", ""};
}  // namespace device_status

// A filtered position (tracking/PositionFilter.h) in the site frame. Positions are given both in
// millimetres (as the tracker frame) and in metres, so a consumer of either unit reads it as is.
namespace track {
inline constexpr Field kTime{"time", "Time (UTC)", ""};
inline constexpr Field kFirstValue{"first_value", "First value", ""};
inline constexpr Field kOutcome{"outcome", "Outcome", ""};
inline constexpr Field kOutlier{"outlier", "Outlier", ""};
inline constexpr std::array<Field, 3> kPositionMm{{
    {"x_mm", "x [mm]", "mm"},
    {"y_mm", "y [mm]", "mm"},
    {"z_mm", "z [mm]", "mm"},
}};
inline constexpr std::array<Field, 3> kPositionM{{
    {"x_m", "x [m]", "m"},
    {"y_m", "y [m]", "m"},
    {"z_m", "z [m]", "m"},
}};
inline constexpr std::array<Field, 3> kVelocity{{
    {"vx_mm_s", "vx [mm/s]", "mm/s"},
    {"vy_mm_s", "vy [mm/s]", "mm/s"},
    {"vz_mm_s", "vz [mm/s]", "mm/s"},
}};
inline constexpr std::array<Field, 3> kPositionSd{{
    {"sd_x_mm", "sd x [mm]", "mm"},
    {"sd_y_mm", "sd y [mm]", "mm"},
    {"sd_z_mm", "sd z [mm]", "mm"},
}};
// Decimals written: a tenth of a millimetre is finer than any tracker measures; metres keep the
// same resolution (4 decimals).
inline constexpr int kMmDecimals = 1;
inline constexpr int kMetreDecimals = 4;
}  // namespace track

// Which zones of the site a tag is in, and its crossings (tracking/ZoneTracker.h).
namespace zone {
inline constexpr Field kTime{"time", "Time (UTC)", ""};
inline constexpr Field kFirstValue{"first_value", "First value", ""};
inline constexpr Field kState{"state", "State", ""};
inline constexpr Field kZones{"zones", "Zones", ""};
inline constexpr Field kZone{"zone", "Zone", ""};
inline constexpr Field kEvent{"event", "Event", ""};
}  // namespace zone

}  // namespace velmora::messages
