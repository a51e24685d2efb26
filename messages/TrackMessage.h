#pragma once

// A filtered position (tracking::Estimate, already in the site frame) in the project's vocabulary
// (Vocabulary.h), as JSON, as a CSV row and as a line of text.
//
//   {"type":"track","version":2,"device":"tracker-1","time":"2026-12-15T08:00:00.123456Z",
//    "first_value":1234,"outcome":"updated","outlier":false,"x_mm":5012.4,"y_mm":3990,
//    "z_mm":1001.2,"x_m":5.0124,"y_m":3.99,"z_m":1.0012,"vx_mm_s":120.5,"vy_mm_s":-3,
//    "vz_mm_s":0,"sd_x_mm":21.3,"sd_y_mm":21.3,"sd_z_mm":30.1}
//
// `first_value` is the sequence number of the tracker frame the estimate came from; `time` that
// frame's time. `outlier` is true when the filter rejected the frame's position, and the estimate
// is then the prediction. Numbers that are no number are null (empty in CSV, n/a in text).
//
// No failures, no shared state.

#include <string>
#include <string_view>

#include <tracking/PositionFilter.h>
#include <tracking/SiteFrame.h>

namespace velmora::messages {

struct TrackContext {
    std::string_view device;
    std::string_view time;
};

// "started", "updated", "rejected", "reacquired"
std::string_view outcomeName(tracking::Outcome outcome);

std::string trackJson(TrackContext const& context, tracking::Estimate const& estimate);

// Columns: time, first_value, outcome, outlier, x_mm, y_mm, z_mm, vx_mm_s, vy_mm_s, vz_mm_s,
// sd_x_mm, sd_y_mm, sd_z_mm (metres are left out: the same numbers).
std::string trackCsvHeader();
std::string trackCsv(std::string_view time, tracking::Estimate const& estimate);

// "TIME | FIRST_VALUE | track X Y Z mm | velocity VX VY VZ mm/s | sd SX SY SZ mm | OUTCOME"
std::string trackText(std::string_view time, tracking::Estimate const& estimate);

}  // namespace velmora::messages
