// The positions a watcher of uwbd's control socket receives, read back into the drivers' types.

#include <gtest/gtest.h>

#include <cmath>

#include <control/WatchedMessages.h>
#include <messages/BeaconPointMessage.h>
#include <messages/TrackerFrameMessage.h>

namespace velmora::tests {
namespace {

using Json = nlohmann::ordered_json;

// The casts are needed because braces refuse a narrowing conversion from std::size_t. Anchors
// differ from one another: i = 3 gives 4, 0xA04 and a last field of 3. With `valid` false the
// position keeps its default.
RtlsDevice::tracker_msg_t frameWith(bool valid, std::size_t anchors) {
    RtlsDevice::tracker_msg_t frame;
    frame.first_value = 4321;
    frame.position_valid = valid;
    if (valid) {
        frame.position = {5012, -3990, 1001};
    }
    for (std::size_t i = 0; i < anchors; ++i) {
        frame.anchors.push_back({static_cast<uint8_t>(i + 1), static_cast<uint16_t>(0xA01 + i),
                                 9439, 69, -5, static_cast<int32_t>(i)});
    }
    return frame;
}

TEST(WatchedMessages, ATrackerFrameComesBackAsItWasSent) {
    // Covers a position with anchors, anchors without a position, and a position with no anchors
    // at all.
    for (auto const& sent : {frameWith(true, 4), frameWith(false, 2), frameWith(true, 0)}) {
        auto const json = Json::parse(messages::trackerFrameJson({"tag1", "t"}, sent));
        auto const read = control::trackerFrameOf(json);
        ASSERT_TRUE(read) << json.dump();
        EXPECT_EQ(read->first_value, sent.first_value);
        EXPECT_EQ(read->position_valid, sent.position_valid);
        EXPECT_EQ(read->position, sent.position);
        // Must stop the test on a mismatch, since the loop below indexes both lists by the sent
        // size.
        ASSERT_EQ(read->anchors.size(), sent.anchors.size());
        for (std::size_t i = 0; i < sent.anchors.size(); ++i) {
            EXPECT_EQ(read->anchors[i].label, sent.anchors[i].label);
            EXPECT_EQ(read->anchors[i].value_3, sent.anchors[i].value_3);
            EXPECT_EQ(read->anchors[i].value_4, sent.anchors[i].value_4);
        }
    }
}

TEST(WatchedMessages, AMisshapenFrameIsNoFrame) {
    Json const good = Json::parse(messages::trackerFrameJson({"tag1", "t"}, frameWith(true, 1)));
    // Works on a copy, so every case below carries just its own fault and `good` stays intact for
    // the next.
    auto changed = [&](auto change) {
        Json copy = good;
        change(copy);
        return copy;
    };
    for (auto const& bad : {
             changed([](Json& j) { j["type"] = "beacon_point"; }),
             changed([](Json& j) { j.erase("x_mm"); }),
             changed([](Json& j) { j["x_mm"] = "far"; }),
             changed([](Json& j) { j["x_mm"] = 1e12; }),
             changed([](Json& j) { j["anchors"][0]["label"] = "0xzz"; }),
             changed([](Json& j) { j["anchors"][0]["label"] = "0x12345"; }),
             changed([](Json& j) {
                 // Still an array of numbers, so only its length can get it refused.
                 j["anchors"][0]["values"] = Json::array({1, 2, 3});
             }),
             changed([](Json& j) { j["anchors"][0]["number"] = 300; }),
             changed([](Json& j) { j["anchors"] = "none"; }),
             Json::array(),
         }) {
        EXPECT_FALSE(control::trackerFrameOf(bad)) << bad.dump();
    }
}

// A number that was missing when sent must come back as NaN in a point that is still accepted,
// while a distance of the wrong type refuses the whole message.
TEST(WatchedMessages, ABeaconPointComesBackWithItsMissingNumbers) {
    auto const read = control::beaconPointOf(
        Json::parse(messages::beaconPointJson("b", "t", PolarPoint2D{2.689f, 0.1047f})));
    ASSERT_TRUE(read);
    // The tolerance absorbs float rounding: 2.689f is off by about 1.1e-7.
    EXPECT_NEAR(read->distance, 2.689, 1e-6);
    EXPECT_NEAR(read->angle, 0.1047, 1e-6);
    auto const missing = control::beaconPointOf(
        Json::parse(messages::beaconPointJson("b", "t", PolarPoint2D{std::nanf(""), 1.0f})));
    ASSERT_TRUE(missing);
    // NaN compares unequal even to itself, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(missing->distance));
    EXPECT_FALSE(control::beaconPointOf(Json{{"type", "beacon_point"}, {"distance_m", "x"}}));
}

}  // namespace
}  // namespace velmora::tests
