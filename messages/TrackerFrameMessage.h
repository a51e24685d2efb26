#pragma once

// A tracker frame in the project's vocabulary (Vocabulary.h), as JSON, as a CSV row and as a line
// of text.
//
//   {"type":"tracker_frame","version":2,"device":"tracker-1","time":"2026-12-15T08:00:00.123456Z",
//    "first_value":1234,"position_valid":true,"x_mm":5012,"y_mm":3990,"z_mm":1001,
//    "anchors":[{"number":1,"label":"0xa01","values":[9439,69,0,0]}]}
//
// Without a position ("N/A" from the device) `position_valid` is false and x, y and z are left
// out (empty in CSV). `time` is the host's time at which the frame's last byte was read
// (portlink::utcTimestamp); `device` the name the program knows the device by.
//
// No failures, no shared state.

#include <string>
#include <string_view>

#include <anchornet/RtlsDevice.h>

namespace velmora::messages {

// Whether each anchor group also carries the emulator's meaning of its first two values.
enum class AnchorValues { Raw, WithEmulatorMeaning };

struct TrackerFrameContext {
    std::string_view device;
    std::string_view time;
    AnchorValues anchor_values = AnchorValues::Raw;
};

std::string trackerFrameJson(TrackerFrameContext const& context,
                             RtlsDevice::tracker_msg_t const& frame);

// Columns: time, first_value, position_valid, x_mm, y_mm, z_mm, anchors (the count), then for each
// of four groups a<N>_number, a<N>_label, a<N>_value_1 .. a<N>_value_4 (and, with the emulator's
// meaning, a<N>_emulator_distance_mm, a<N>_emulator_quality); groups a frame lacks are empty.
std::string trackerFrameCsvHeader(AnchorValues anchor_values = AnchorValues::Raw);
std::string trackerFrameCsv(TrackerFrameContext const& context,
                            RtlsDevice::tracker_msg_t const& frame);

// "TIME | FIRST_VALUE | position X Y Z mm[ (not valid)] | D1 0xa01 V1 V2 V3 V4 | ..."
std::string trackerFrameText(std::string_view time, RtlsDevice::tracker_msg_t const& frame);

}  // namespace velmora::messages
