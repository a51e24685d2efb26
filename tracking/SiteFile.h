#pragma once

// The site file (TOML): the anchors with their labels and positions, the transform from the
// device frame to the site frame, and the zones with their margin and dwell time. All lengths in
// millimetres, angles in degrees; see packaging/site.toml for every key.
//
// Failures: nothing throws. A wrong file gives a FileError naming the file, the line and the key
// (as "zone[2].corners_mm", tables counted from 1 in file order) with what is wrong; the first
// error found is reported. The text is parsed here; reading the file is the caller's.
//
// Threads: no shared state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tomlfile/TomlTableReader.h>
#include <tracking/SiteFrame.h>
#include <tracking/Vec3.h>
#include <tracking/Zone.h>
#include <tracking/ZoneTracker.h>

namespace velmora::tracking {

struct SiteAnchor {
    uint16_t label = 0;
    std::string label_text;  // "0xa01": lower case, no leading zeros
    Vec3 position_mm;        // in the device frame, as the anchors were set up
};

struct Site {
    std::vector<SiteAnchor> anchors;
    SiteFrame frame;
    std::vector<Zone> zones;
    ZoneSettings zone_settings;
};

struct SiteResult {
    std::optional<Site> site;
    tomlfile::FileError error;  // meaningful when site is empty
};

// Checks the text of a site file; `file` names it in messages.
SiteResult parseSiteText(std::string_view text, std::string const& file);

// An anchor's label as the file writes it ("0xa01", "A01", "a1"): 1 to 4 hexadecimal digits,
// with or without "0x"; nullopt for anything else.
std::optional<uint16_t> parseAnchorLabel(std::string_view text);
// The label as SiteAnchor::label_text has it: "0xa01".
std::string anchorLabelText(uint16_t label);

}  // namespace velmora::tracking
