#include <tracking/SiteFormatter.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <sstream>

namespace velmora::tracking {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The shortest text that reads back to the same double ("2000", "0.5", "1e+07").
std::string number(double value) {
    if (value == 0) {
        value = 0;  // "-0" would read back as the integer 0 anyway
    }
    char text[32];
    auto const result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// A TOML basic string: quotes, backslashes and control characters escaped.
std::string quoted(std::string const& text) {
    std::string out = "\"";
    for (char const c : text) {
        auto const byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(byte));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

bool near(double a, double b) {
    return std::abs(a - b) < 1e-12;
}

// A rotation about z alone: its yaw in degrees, as the file writes it.
std::optional<double> yawDegrees(Matrix3 const& r) {
    if (!(near(r[0][2], 0) && near(r[1][2], 0) && near(r[2][0], 0) && near(r[2][1], 0) &&
          near(r[2][2], 1))) {
        return std::nullopt;
    }
    double const degrees = std::atan2(r[1][0], r[0][0]) * 180 / kPi;
    // atan2 of cos and sin of a round angle comes back a few ulps off: write the round angle.
    double const rounded = std::round(degrees * 1e9) / 1e9;
    return std::abs(degrees - rounded) < 1e-9 ? rounded : degrees;
}

void writeFrame(std::ostringstream& out, SiteFrame const& frame) {
    out << "[frame]\n";
    Matrix3 const& r = frame.rotation();
    if (auto const yaw = yawDegrees(r)) {
        out << "yaw_deg = " << number(*yaw) << '\n';
    } else {
        out << "rotation = [";
        for (std::size_t i = 0; i < 3; ++i) {
            out << (i == 0 ? "[" : ", [") << number(r[i][0]) << ", " << number(r[i][1]) << ", "
                << number(r[i][2]) << ']';
        }
        out << "]\n";
    }
    Vec3 const& t = frame.translationMm();
    out << "x_mm = " << number(t.x) << "\ny_mm = " << number(t.y) << "\nz_mm = " << number(t.z)
        << "\n\n";
}

void writeZone(std::ostringstream& out, Zone const& zone) {
    out << "[[zone]]\nname = " << quoted(zone.name) << "\ncorners_mm = [";
    for (std::size_t i = 0; i < zone.corners_mm.size(); ++i) {
        out << (i == 0 ? "[" : ", [") << number(zone.corners_mm[i].x) << ", "
            << number(zone.corners_mm[i].y) << ']';
    }
    out << "]\n";
    if (zone.z_min_mm) {
        out << "z_min_mm = " << number(*zone.z_min_mm) << '\n';
    }
    if (zone.z_max_mm) {
        out << "z_max_mm = " << number(*zone.z_max_mm) << '\n';
    }
    out << '\n';
}

}  // namespace

std::string formatSiteText(Site const& site) {
    std::ostringstream out;
    out << "# A site file: the anchors (device frame), the transform to the site frame and the\n"
           "# zones (site frame). Lengths in millimetres, angles in degrees.\n\n";
    for (SiteAnchor const& anchor : site.anchors) {
        out << "[[anchor]]\nlabel = " << quoted(anchorLabelText(anchor.label))
            << "\nx_mm = " << number(anchor.position_mm.x)
            << "\ny_mm = " << number(anchor.position_mm.y)
            << "\nz_mm = " << number(anchor.position_mm.z) << "\n\n";
    }
    writeFrame(out, site.frame);
    out << "[zones]\nmargin_mm = " << number(site.zone_settings.margin_mm)
        << "\ndwell_s = " << number(site.zone_settings.dwell_s) << "\n\n";
    for (Zone const& zone : site.zones) {
        writeZone(out, zone);
    }
    std::string text = out.str();
    text.pop_back();  // one line end at the end, not a blank line
    return text;
}

}  // namespace velmora::tracking
