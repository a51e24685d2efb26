// The site file: the example file and a good one give every value; wrong ones the line and the
// key of their first fault.

#include <tracking/SiteFile.h>

#include <fstream>
#include <ostream>
#include <sstream>

#include <gtest/gtest.h>

namespace velmora::tracking {
namespace {

// The frame leaves out y_mm and z_mm, and the zone z_min_mm, so keys that may be absent are
// covered too. The two labels differ in prefix and letter case.
TEST(SiteFile, ReadsAnchorsFrameAndZones) {
    auto const result = parseSiteText(R"([[anchor]]
label = "0xA01"
x_mm = 0
y_mm = 0
z_mm = 2000

[[anchor]]
label = "a2"
x_mm = 10000.5
y_mm = 0
z_mm = 2000

[frame]
yaw_deg = 90
x_mm = 1000

[zones]
margin_mm = 150
dwell_s = 0.5

[[zone]]
name = "bay"
corners_mm = [[0, 0], [4000, 0], [4000, 3000]]
z_max_mm = 2500
)",
                                      "site.toml");
    // Ends the test on a failed parse, as the next line dereferences the site; the parser's
    // message is printed as the reason.
    ASSERT_TRUE(result.site) << result.error.text();
    Site const& site = *result.site;
    ASSERT_EQ(site.anchors.size(), 2u);
    // The label is kept as a number beside a text in one normal form: lower case, with 0x and no
    // padding. So "0xA01" becomes "0xa01" and "a2" becomes "0xa2".
    EXPECT_EQ(site.anchors[0].label, 0xA01);
    EXPECT_EQ(site.anchors[0].label_text, "0xa01");
    EXPECT_EQ(site.anchors[1].label_text, "0xa2");
    EXPECT_DOUBLE_EQ(site.anchors[1].position_mm.x, 10000.5);
    // The turn comes before the shift: 90 degrees take (1000, 0) to (0, 1000), and x_mm = 1000
    // then gives (1000, 1000). Shifting first would end at (0, 2000).
    Vec3 const p = site.frame.toSite({1000, 0, 0});
    EXPECT_NEAR(p.x, 1000, 1e-9);
    EXPECT_NEAR(p.y, 1000, 1e-9);
    EXPECT_DOUBLE_EQ(site.zone_settings.margin_mm, 150);
    EXPECT_DOUBLE_EQ(site.zone_settings.dwell_s, 0.5);
    ASSERT_EQ(site.zones.size(), 1u);
    EXPECT_EQ(site.zones[0].corners_mm.size(), 3u);
    // An absent limit stays empty and does not become 0, which would be a real floor for the zone.
    EXPECT_FALSE(site.zones[0].z_min_mm);
    EXPECT_EQ(site.zones[0].z_max_mm, 2500);
}

TEST(SiteFile, ReadsTheExampleFile) {
    // The build has to define SITE_EXAMPLE as the path of the example. If the file can't be opened
    // the text is empty, and the checks below fail.
    std::ifstream in(SITE_EXAMPLE);
    std::stringstream text;
    text << in.rdbuf();
    auto const result = parseSiteText(text.str(), "site.toml");
    ASSERT_TRUE(result.site) << result.error.text();
    EXPECT_EQ(result.site->anchors.size(), 4u);
    EXPECT_EQ(result.site->zones.size(), 2u);
    // The room's far corner, turned a quarter and moved, lies on the workshop's corner.
    Vec3 const corner = result.site->frame.toSite({0, 8000, 0});
    EXPECT_NEAR(corner.x, 17000, 1e-6);
    EXPECT_NEAR(corner.y, 4000, 1e-6);
}

struct BadFile {
    char const* name;
    char const* text;
    // Compared for equality, so rewording a message in the parser means changing its row here.
    // Tables are counted from 1 in the key: anchor[2] is the second [[anchor]].
    char const* error;  // the whole message
};

// GoogleTest finds this by the type's namespace and prints the row's name in place of its raw
// bytes.
void PrintTo(BadFile const& c, std::ostream* os) {
    *os << c.name;
}

class BadSiteFileTest : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadSiteFileTest, NamesLineAndKey) {
    auto const result = parseSiteText(GetParam().text, "site.toml");
    ASSERT_FALSE(result.site);
    EXPECT_EQ(result.error.text(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadSiteFileTest,
    ::testing::Values(
        BadFile{"NotToml", "[frame\n",
                "site.toml:1: Error while parsing table header: expected "
                "']', saw '\\n'"},
        BadFile{"UnknownTable", "[frame]\n[zone_settings]\n",
                "site.toml:2: zone_settings: unknown table or key"},
        BadFile{"UnknownKey", "[frame]\nyaw = 3\n", "site.toml:2: frame.yaw: unknown key"},
        BadFile{"AnchorWithoutZ", "[[anchor]]\nlabel = \"0xa01\"\nx_mm = 0\ny_mm = 0\n",
                "site.toml:1: anchor[1].z_mm: missing; this key is required"},
        BadFile{"BadLabel", "[[anchor]]\nlabel = \"0xg1\"\n",
                "site.toml:2: anchor[1].label: expected a label of 1 to 4 hexadecimal digits, "
                "as \"0xa01\""},
        BadFile{"DuplicateLabel",
                "[[anchor]]\nlabel = \"a01\"\nx_mm = 0\ny_mm = 0\nz_mm = 0\n"
                "[[anchor]]\nlabel = \"0xA01\"\n",
                "site.toml:7: anchor[2].label: \"0xa01\" is already an anchor's label"},
        BadFile{"TextForNumber", "[frame]\nx_mm = \"12\"\n",
                "site.toml:2: frame.x_mm: expected a number, not a string"},
        BadFile{"YawOutOfRange", "[frame]\nyaw_deg = 720\n",
                "site.toml:2: frame.yaw_deg: 720 is out of range (-360 to 360)"},
        BadFile{"YawAndRotation",
                "[frame]\nyaw_deg = 5\nrotation = [[1, 0, 0], [0, 1, 0], [0, 0, 1]]\n",
                "site.toml:2: frame.yaw_deg: give either yaw_deg or rotation, not both"},
        BadFile{"Mirror", "[frame]\nrotation = [[1, 0, 0], [0, 1, 0], [0, 0, -1]]\n",
                "site.toml:2: frame.rotation: is not a rotation (orthonormal rows, "
                "determinant +1)"},
        BadFile{"ShortRotation", "[frame]\nrotation = [[1, 0], [0, 1]]\n",
                "site.toml:2: frame.rotation: expected three rows of three numbers"},
        BadFile{"TwoCorners", "[[zone]]\nname = \"a\"\ncorners_mm = [[0, 0], [1, 1]]\n",
                "site.toml:3: zone[1].corners_mm: a zone needs at least three corners"},
        BadFile{"FlatZone", "[[zone]]\nname = \"a\"\ncorners_mm = [[0, 0], [1000, 0], [2000, 0]]\n",
                "site.toml:3: zone[1].corners_mm: the corners enclose no area"},
        BadFile{"CornerNotAPair", "[[zone]]\nname = \"a\"\ncorners_mm = [[0, 0, 0]]\n",
                "site.toml:3: zone[1].corners_mm: expected corners as [x, y] pairs of numbers"},
        BadFile{"HeightUpsideDown",
                "[[zone]]\nname = \"a\"\ncorners_mm = [[0, 0], [1000, 0], [0, 1000]]\n"
                "z_min_mm = 2000\nz_max_mm = 1000\n",
                "site.toml:5: zone[1].z_max_mm: must be above z_min_mm"},
        BadFile{"DuplicateZone",
                "[[zone]]\nname = \"a\"\ncorners_mm = [[0, 0], [1000, 0], [0, 1000]]\n"
                "[[zone]]\nname = \"a\"\n",
                "site.toml:5: zone[2].name: \"a\" is already a zone's name"},
        BadFile{"ZoneNotATableArray", "zone = 3\n",
                "site.toml:1: zone: expected [[zone]] tables (an array of tables), not an "
                "integer"},
        BadFile{"NegativeDwell", "[zones]\ndwell_s = -1\n",
                "site.toml:2: zones.dwell_s: -1 is out of range (0 to 3600)"}),
    [](auto const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::tracking
