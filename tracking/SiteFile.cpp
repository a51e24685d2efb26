/*
 * Turns the text of a site file into a Site, or into the error that stopped it. parseSiteText()
 * parses the TOML, refuses unknown top-level keys and then has one reader per section check and
 * convert its values. The readers report a problem by throwing FileFailure, which parseSiteText()
 * catches and turns into the result's error, so they can use a checked value without passing
 * errors upwards. The section readers hold pointers or references into the parsed document, which
 * therefore lives until all of them are done.
 */
#include <tracking/SiteFile.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

#include <toml++/toml.h>

namespace velmora::tracking {

using tomlfile::FileError;
using tomlfile::FileFailure;
using tomlfile::lineOf;
using tomlfile::TomlTableReader;

namespace {

constexpr double kPi = 3.14159265358979323846;
// Ten kilometres each way: anything larger is a unit mistake.
constexpr double kMaxMm = 1.0e7;

// The tables of an array of tables, or none when the key is absent.
std::vector<toml::table const*> tablesOf(toml::table const& root, std::string_view key,
                                         std::string const& file) {
    // The pointers returned point into root, so they are valid only as long as it is. File order
    // is kept, which the numbering in error messages relies on.
    toml::node const* node = root.get(key);
    if (node == nullptr) {
        return {};
    }
    if (!node->is_array_of_tables()) {
        throw FileFailure(FileError{file, lineOf(*node), std::string(key),
                                    "expected [[" + std::string(key) +
                                        "]] tables (an array of tables), not " +
                                        std::string(tomlfile::describeType(node->type()))});
    }
    std::vector<toml::table const*> tables;
    for (auto const& element : *node->as_array()) {
        tables.push_back(element.as_table());
    }
    return tables;
}

TomlTableReader tableReader(toml::table const& root, std::string_view key, std::string const& file,
                            toml::table const& empty) {
    toml::node const* node = root.get(key);
    // An absent table is read as an empty one, so its optional keys take their defaults through
    // the same code. The caller supplies the empty table because one made here would be gone on
    // return.
    if (node == nullptr) {
        return TomlTableReader(empty, std::string(key), file, 0);
    }
    if (!node->is_table()) {
        throw FileFailure(FileError{
            file, lineOf(*node), std::string(key),
            "expected a table, not " + std::string(tomlfile::describeType(node->type()))});
    }
    return TomlTableReader(*node->as_table(), std::string(key), file, lineOf(*node));
}

std::vector<SiteAnchor> readAnchors(toml::table const& root, std::string const& file) {
    std::vector<SiteAnchor> anchors;
    std::size_t index = 0;
    for (toml::table const* node : tablesOf(root, "anchor", file)) {
        // The index is raised before use, so the first table is named "anchor[1]".
        TomlTableReader table(*node, "anchor[" + std::to_string(++index) + "]", file,
                              lineOf(*node));
        SiteAnchor anchor;
        auto const label = parseAnchorLabel(*table.text("label", true));
        if (!label) {
            table.fail("label", "expected a label of 1 to 4 hexadecimal digits, as \"0xa01\"");
        }
        anchor.label = *label;
        anchor.label_text = anchorLabelText(*label);
        // Labels are compared as numbers, so "0xa01" and "A01" clash although their texts differ.
        for (auto const& other : anchors) {
            if (other.label == anchor.label) {
                table.fail("label", "\"" + anchor.label_text + "\" is already an anchor's label");
            }
        }
        anchor.position_mm = {*table.number("x_mm", -kMaxMm, kMaxMm, true),
                              *table.number("y_mm", -kMaxMm, kMaxMm, true),
                              *table.number("z_mm", -kMaxMm, kMaxMm, true)};
        table.finish();
        anchors.push_back(anchor);
    }
    return anchors;
}

std::optional<Matrix3> readRotation(TomlTableReader& table) {
    // A missing rotation gives nullopt, which lets readFrame() fall back to the yaw; a malformed
    // one is an error, not a fallback.
    toml::array const* rows = table.array("rotation");
    if (rows == nullptr) {
        return std::nullopt;
    }
    Matrix3 m{};
    if (rows->size() != 3) {
        table.fail("rotation", "expected three rows of three numbers");
    }
    for (std::size_t i = 0; i < 3; ++i) {
        toml::array const* row = (*rows)[i].as_array();
        if (row == nullptr || row->size() != 3) {
            table.fail("rotation", "expected three rows of three numbers");
        }
        for (std::size_t j = 0; j < 3; ++j) {
            auto const value = (*row)[j].value<double>();
            // TOML has inf and nan as numbers, so being a number is not enough; a non-finite
            // element is refused here, before the matrix is tested as a rotation.
            if (!(*row)[j].is_number() || !value || !std::isfinite(*value)) {
                table.fail("rotation", "expected three rows of three numbers");
            }
            m[i][j] = *value;
        }
    }
    return m;
}

SiteFrame readFrame(toml::table const& root, std::string const& file) {
    toml::table const empty;
    TomlTableReader table = tableReader(root, "frame", file, empty);
    Vec3 const t{table.number("x_mm", -kMaxMm, kMaxMm).value_or(0),
                 table.number("y_mm", -kMaxMm, kMaxMm).value_or(0),
                 table.number("z_mm", -kMaxMm, kMaxMm).value_or(0)};
    // Kept optional without a default, so that a written yaw_deg = 0 still counts as given and
    // conflicts with a rotation.
    auto const yaw = table.number("yaw_deg", -360, 360);
    auto const rotation = readRotation(table);
    table.finish();
    if (!rotation) {
        // The file has degrees and fromYaw() gets radians: 90 becomes about 1.5708. With neither
        // key the yaw is 0.
        return SiteFrame::fromYaw(yaw.value_or(0) * kPi / 180, t);
    }
    if (yaw) {
        table.fail("yaw_deg", "give either yaw_deg or rotation, not both");
    }
    auto frame = SiteFrame::fromRotation(*rotation, t);
    if (!frame) {
        table.fail("rotation", "is not a rotation (orthonormal rows, determinant +1)");
    }
    return *frame;
}

ZoneSettings readZoneSettings(toml::table const& root, std::string const& file) {
    toml::table const empty;
    TomlTableReader table = tableReader(root, "zones", file, empty);
    ZoneSettings settings;
    // Each key left out keeps the value that ZoneSettings starts with, so the defaults are not
    // repeated here.
    settings.margin_mm = table.number("margin_mm", 0, 10000).value_or(settings.margin_mm);
    settings.dwell_s = table.number("dwell_s", 0, 3600).value_or(settings.dwell_s);
    table.finish();
    return settings;
}

std::vector<Point2> readCorners(TomlTableReader& table) {
    toml::array const* corners = table.array("corners_mm", true);
    std::vector<Point2> points;
    for (auto const& corner : *corners) {
        toml::array const* pair = corner.as_array();
        if (pair == nullptr || pair->size() != 2 || !(*pair)[0].is_number() ||
            !(*pair)[1].is_number()) {
            table.fail("corners_mm", "expected corners as [x, y] pairs of numbers");
        }
        Point2 const p{*(*pair)[0].value<double>(), *(*pair)[1].value<double>()};
        // Written as a negated "within range" so that a NaN, for which each comparison is false,
        // is refused too.
        if (!(std::abs(p.x) <= kMaxMm && std::abs(p.y) <= kMaxMm)) {
            table.fail("corners_mm", "a corner is out of range (-1e7 to 1e7 mm)");
        }
        points.push_back(p);
    }
    if (points.size() < 3) {
        table.fail("corners_mm", "a zone needs at least three corners");
    }
    // The shoelace sum, with j starting at the last corner to close the outline. A square of 1000
    // mm sides gives 0 + 0 + 1000000 + 1000000, twice its area. The sign depends on the winding,
    // so the test takes the absolute value and either direction is accepted. Corners on one line
    // sum to 0, and so does a figure eight whose two loops cancel.
    double twice_area = 0;
    for (std::size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
        twice_area += points[j].x * points[i].y - points[i].x * points[j].y;
    }
    if (std::abs(twice_area) < 1.0) {
        table.fail("corners_mm", "the corners enclose no area");
    }
    return points;
}

std::vector<Zone> readZones(toml::table const& root, std::string const& file) {
    std::vector<Zone> zones;
    std::size_t index = 0;
    for (toml::table const* node : tablesOf(root, "zone", file)) {
        TomlTableReader table(*node, "zone[" + std::to_string(++index) + "]", file, lineOf(*node));
        Zone zone;
        zone.name = *table.text("name", true);
        if (zone.name.empty()) {
            table.fail("name", "must not be empty");
        }
        // Names must match exactly to count as duplicates, so two that differ only in case are
        // both accepted.
        for (auto const& other : zones) {
            if (other.name == zone.name) {
                table.fail("name", "\"" + zone.name + "\" is already a zone's name");
            }
        }
        zone.corners_mm = readCorners(table);
        zone.z_min_mm = table.number("z_min_mm", -kMaxMm, kMaxMm);
        zone.z_max_mm = table.number("z_max_mm", -kMaxMm, kMaxMm);
        // Either bound may be given alone; with both, equal heights are refused as well, since
        // they leave no height between them.
        if (zone.z_min_mm && zone.z_max_mm && *zone.z_max_mm <= *zone.z_min_mm) {
            table.fail("z_max_mm", "must be above z_min_mm");
        }
        table.finish();
        zones.push_back(std::move(zone));
    }
    return zones;
}

}  // namespace

std::optional<uint16_t> parseAnchorLabel(std::string_view text) {
    // The prefix goes only if something follows it: a bare "0x" keeps its x and fails the digit
    // check below. The four-digit limit applies after this, so "0x0a01" passes and "00a01" does
    // not.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
    }
    if (text.empty() || text.size() > 4 ||
        text.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
        return std::nullopt;
    }
    // The checks above leave one to four hexadecimal digits, so stoul cannot throw and the largest
    // value, ffff, just fits 16 bits.
    return static_cast<uint16_t>(std::stoul(std::string(text), nullptr, 16));
}

std::string anchorLabelText(uint16_t label) {
    // The longest text, "0xffff", takes seven characters with its terminator.
    char text[8];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(label));
    return text;
}

SiteResult parseSiteText(std::string_view text, std::string const& file) {
    SiteResult result;
    try {
        toml::table const root = toml::parse(text, file);
        // Runs before any section is read, so a misspelt table name is reported instead of being
        // passed over as an absent section. The set's transparent comparison looks up the key
        // without building a string.
        for (auto const& [key, node] : root) {
            static std::set<std::string, std::less<>> const known{"anchor", "frame", "zones",
                                                                  "zone"};
            if (known.count(key.str()) == 0) {
                throw FileFailure(FileError{file, static_cast<int>(key.source().begin.line),
                                            std::string(key.str()), "unknown table or key"});
            }
        }
        // Filled in locally and moved into the result only after all four readers succeed, so a
        // failure never leaves a half-read site behind.
        Site site;
        site.anchors = readAnchors(root, file);
        site.frame = readFrame(root, file);
        site.zone_settings = readZoneSettings(root, file);
        site.zones = readZones(root, file);
        result.site = std::move(site);
    } catch (toml::parse_error const& e) {
        // A syntax error belongs to no particular key, so the key stays empty and the line alone
        // locates it.
        result.error = FileError{file, static_cast<int>(e.source().begin.line), "",
                                 std::string(e.description())};
    } catch (FileFailure const& failure) {
        result.error = failure.error;
    }
    return result;
}

}  // namespace velmora::tracking
