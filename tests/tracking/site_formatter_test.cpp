// The site file written back: whatever a Site holds, parsing its text gives the same site, and
// formatting that again gives the same text.

#include <tracking/SiteFormatter.h>

#include <cmath>
#include <fstream>
#include <ostream>
#include <sstream>

#include <gtest/gtest.h>

namespace velmora::tracking {
namespace {

// SiteFrame::fromYaw takes radians while the site file gives degrees, so the sites below convert
// with kPi / 180.
constexpr double kPi = 3.14159265358979323846;

// Equal where the file can say it exactly; the rotation to rounding (it is written as an angle).
void expectSameSite(Site const& a, Site const& b) {
    // A fatal assertion leaves only this helper, and the calling test runs on. It is fatal because
    // the loop would otherwise index past the end of a shorter list.
    ASSERT_EQ(a.anchors.size(), b.anchors.size());
    for (std::size_t i = 0; i < a.anchors.size(); ++i) {
        EXPECT_EQ(a.anchors[i].label, b.anchors[i].label) << i;
        EXPECT_EQ(a.anchors[i].label_text, b.anchors[i].label_text) << i;
        // Exact comparison: the writer must give enough digits for the same double to be read
        // back. Zero and minus zero count as equal here.
        EXPECT_EQ(a.anchors[i].position_mm.x, b.anchors[i].position_mm.x) << i;
        EXPECT_EQ(a.anchors[i].position_mm.y, b.anchors[i].position_mm.y) << i;
        EXPECT_EQ(a.anchors[i].position_mm.z, b.anchors[i].position_mm.z) << i;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            EXPECT_NEAR(a.frame.rotation()[i][j], b.frame.rotation()[i][j], 1e-12) << i << j;
        }
    }
    EXPECT_EQ(a.frame.translationMm().x, b.frame.translationMm().x);
    EXPECT_EQ(a.frame.translationMm().y, b.frame.translationMm().y);
    EXPECT_EQ(a.frame.translationMm().z, b.frame.translationMm().z);
    EXPECT_EQ(a.zone_settings.margin_mm, b.zone_settings.margin_mm);
    EXPECT_EQ(a.zone_settings.dwell_s, b.zone_settings.dwell_s);
    ASSERT_EQ(a.zones.size(), b.zones.size());
    for (std::size_t i = 0; i < a.zones.size(); ++i) {
        EXPECT_EQ(a.zones[i].name, b.zones[i].name);
        ASSERT_EQ(a.zones[i].corners_mm.size(), b.zones[i].corners_mm.size());
        for (std::size_t k = 0; k < a.zones[i].corners_mm.size(); ++k) {
            EXPECT_EQ(a.zones[i].corners_mm[k].x, b.zones[i].corners_mm[k].x);
            EXPECT_EQ(a.zones[i].corners_mm[k].y, b.zones[i].corners_mm[k].y);
        }
        // Two empty limits are equal, but an empty one and 0 are not, so writing 0 for an absent
        // limit would fail.
        EXPECT_EQ(a.zones[i].z_min_mm, b.zones[i].z_min_mm);
        EXPECT_EQ(a.zones[i].z_max_mm, b.zones[i].z_max_mm);
    }
}

// Takes the text from anchorLabelText, so it has the form the parser gives back; a hand-written
// "0xA01" would fail in expectSameSite.
SiteAnchor anchor(uint16_t label, Vec3 position) {
    return {label, anchorLabelText(label), position};
}

struct RoundTrip {
    char const* name;
    Site site;
};

void PrintTo(RoundTrip const& c, std::ostream* os) {
    *os << c.name;
}

Site fullSite() {
    Site site;
    // The labels 0xffff and 0 are the ends of the uint16_t range. Neither 0.1 nor 1.0 / 3 is exact
    // in binary, so a writer that rounds to a few digits is caught by the latter.
    site.anchors = {anchor(0xa01, {0, 0, 2000}), anchor(0xffff, {-1234.5, 0.1, 1e7}),
                    anchor(0, {1.0 / 3, -0.0, 2500.25})};
    site.frame = SiteFrame::fromYaw(37.5 * kPi / 180, {25000, -4000.5, 12});
    site.zone_settings = {150.5, 0.25};
    // The quotes, the backslash and the tab must be escaped in a TOML string. One zone has only an
    // upper limit, the other only a lower one.
    site.zones = {Zone{"bay \"1\" \\ east\tside", {{0, 0}, {4000.5, 0}, {4000, 3000}}, {}, 2500},
                  Zone{"store ü", {{-10, -10}, {10, -10}, {10, 10}, {-10, 10}}, -100, {}}};
    return site;
}

// No yaw angle can express this turn, so the writer has to put the whole rotation into the file.
Site tiltedSite() {
    Site site;
    // A quarter turn about x: the anchors hang on a wall.
    Matrix3 const rotation{{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}};
    // Dereferenced unchecked, so the matrix must stay a proper rotation: its rows are orthonormal
    // and its determinant is +1. With any other matrix the optional would be empty.
    site.frame = *SiteFrame::fromRotation(rotation, {1, 2, 3});
    site.anchors = {anchor(0x1, {10, 20, 30})};
    return site;
}

// In floating point the cosine of kPi / 2 is tiny but not 0, so these matrices are not made of
// whole numbers. Turns of -180 and 180 degrees are the same rotation, and comparing matrices
// accepts either.
Site quarterTurns(double degrees) {
    Site site;
    site.frame = SiteFrame::fromYaw(degrees * kPi / 180, {});
    return site;
}

class SiteRoundTripTest : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(SiteRoundTripTest, ParsingTheTextGivesTheSameSite) {
    Site const& site = GetParam().site;
    std::string const text = formatSiteText(site);
    auto const parsed = parseSiteText(text, "written.toml");
    ASSERT_TRUE(parsed.site) << parsed.error.text() << "\n" << text;
    expectSameSite(*parsed.site, site);
    // Catches what the tolerance on the rotation lets through: an angle that shifts slightly with
    // each save would change the text.
    EXPECT_EQ(formatSiteText(*parsed.site), text);
}

INSTANTIATE_TEST_SUITE_P(Sites, SiteRoundTripTest,
                         ::testing::Values(RoundTrip{"Empty", Site{}},
                                           RoundTrip{"Full", fullSite()},
                                           RoundTrip{"Tilted", tiltedSite()},
                                           RoundTrip{"Yaw90", quarterTurns(90)},
                                           RoundTrip{"YawMinus180", quarterTurns(-180)}),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(SiteFormatter, WritesTheExampleFileBackWithRoundNumbers) {
    std::ifstream in(SITE_EXAMPLE);
    std::stringstream text;
    text << in.rdbuf();
    auto const example = parseSiteText(text.str(), "site.toml");
    ASSERT_TRUE(example.site) << example.error.text();
    std::string const written = formatSiteText(*example.site);
    // The searched text spans several lines, so it also fixes the order of the keys and whole
    // numbers without a decimal point.
    EXPECT_NE(written.find("label = \"0xa03\"\nx_mm = 10000\ny_mm = 8000\nz_mm = 2000\n"),
              std::string::npos)
        << written;
    // The angle is held as a rotation matrix and must still come out as 90, not as a long fraction
    // close to it.
    EXPECT_NE(written.find("[frame]\nyaw_deg = 90\nx_mm = 25000\n"), std::string::npos) << written;
    EXPECT_NE(written.find("corners_mm = [[17000, 9000], [25000, 9000], [25000, 14000], "
                           "[21000, 14000], [17000, 11000]]\nz_min_mm = 0\nz_max_mm = 2500\n"),
              std::string::npos)
        << written;
    auto const again = parseSiteText(written, "written.toml");
    ASSERT_TRUE(again.site) << again.error.text();
    expectSameSite(*again.site, *example.site);
}

TEST(SiteFormatter, AnchorLabelsReadAsTheFileReadsThem) {
    EXPECT_EQ(parseAnchorLabel("0xA01"), 0xa01);
    EXPECT_EQ(parseAnchorLabel("A01"), 0xa01);
    // Four digits are the most a label may have, so "ffff" passes and "12345" does not; "0x" fails
    // for having no digit at all.
    EXPECT_EQ(parseAnchorLabel("ffff"), 0xffff);
    EXPECT_FALSE(parseAnchorLabel("north"));
    EXPECT_FALSE(parseAnchorLabel("0x"));
    EXPECT_FALSE(parseAnchorLabel("12345"));
    EXPECT_EQ(anchorLabelText(0xa01), "0xa01");
}

}  // namespace
}  // namespace velmora::tracking
