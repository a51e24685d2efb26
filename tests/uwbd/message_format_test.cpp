// The JSON payloads, byte for byte.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>

#include <uwbd/MessageFormat.h>

namespace velmora::uwbd {
namespace {

// 2026-12-15T08:00:00.123456Z
SystemTime exampleTime() {
    // The microseconds are added on their own so that the expected strings must show all six
    // fractional digits; a format that cut the time to whole seconds or milliseconds would fail
    // every comparison that uses it.
    return SystemTime(std::chrono::seconds(1797321600) + std::chrono::microseconds(123456));
}

TEST(UwbdMessageFormat, RtlsFrameWithPositionAndAnchors) {
    // `position_valid` is left alone here, so the expected `"valid":true` also pins the frame's
    // default.
    RtlsDevice::tracker_msg_t frame;
    frame.first_value = 1234;
    // The label comes out as lowercase hex text (0xA01 becomes "0xa01"), while the two trailing
    // zeros of each anchor have no key in the JSON.
    frame.anchors.push_back({1, 0xA01, 9439, 69, 0, 0});
    frame.anchors.push_back({2, 0xA02, 7001, 81, 0, 0});
    frame.position = {5012, 3990, 1001};
    EXPECT_EQ(rtlsPositionJson("tracker-1", frame, exampleTime()),
              R"({"device":"tracker-1","seq":1234,"time":"2026-12-15T08:00:00.123456Z",)"
              R"("valid":true,"x_mm":5012,"y_mm":3990,"z_mm":1001,"anchors":[)"
              R"({"id":1,"label":"0xa01","distance_mm":9439,"quality":69},)"
              R"({"id":2,"label":"0xa02","distance_mm":7001,"quality":81}]})");
}

TEST(UwbdMessageFormat, RtlsFrameNumbersAtTheirLimits) {
    RtlsDevice::tracker_msg_t frame;
    // The extremes show that numbers keep their sign and full 32-bit range, and that labels are
    // not padded: 0x0 stays "0x0".
    frame.first_value = INT32_MIN;
    frame.anchors.push_back({0, 0x0, -1, INT32_MAX, 0, 0});
    frame.anchors.push_back({9, 0xFFFF, 0, -5, 0, 0});
    frame.position = {-1, 0, INT32_MAX};
    EXPECT_EQ(rtlsPositionJson("t", frame, exampleTime()),
              R"({"device":"t","seq":-2147483648,"time":"2026-12-15T08:00:00.123456Z",)"
              R"("valid":true,"x_mm":-1,"y_mm":0,"z_mm":2147483647,"anchors":[)"
              R"({"id":0,"label":"0x0","distance_mm":-1,"quality":2147483647},)"
              R"({"id":9,"label":"0xffff","distance_mm":0,"quality":-5}]})");
}

TEST(UwbdMessageFormat, RtlsFrameWithoutPosition) {
    RtlsDevice::tracker_msg_t frame;
    frame.first_value = 7;
    // An invalid position drops the three coordinate keys altogether, so a reader cannot take
    // 0,0,0 for a real place; `anchors` stays, as an empty array.
    frame.position_valid = false;
    frame.position = {0, 0, 0};
    EXPECT_EQ(rtlsPositionJson("t\"1", frame, exampleTime()),
              R"({"device":"t\"1","seq":7,"time":"2026-12-15T08:00:00.123456Z","valid":false,)"
              R"("anchors":[]})");
}

TEST(UwbdMessageFormat, BeaconPosition) {
    PolarPoint2D point;
    point.distance = 2.689f;
    // Neither value is exact as a float, so printing it at full double precision would add stray
    // digits to 2.689 and 0.1047.
    point.angle = 0.1047f;
    EXPECT_EQ(beaconPositionJson("beacon-1", point, exampleTime()),
              R"({"device":"beacon-1","time":"2026-12-15T08:00:00.123456Z","distance_m":2.689,)"
              R"("angle_rad":0.1047})");
}

TEST(UwbdMessageFormat, BeaconValuesWithoutConversionNoise) {
    PolarPoint2D point;
    point.distance = 2893.0f * 0.001f;
    // -7 × 0.017453292 is about -0.122173, and the expected text stops at -0.12217.
    point.angle = -7.0f * 0.017453292f;
    EXPECT_EQ(beaconPositionJson("b", point, exampleTime()),
              R"({"device":"b","time":"2026-12-15T08:00:00.123456Z","distance_m":2.893,)"
              R"("angle_rad":-0.12217})");
    // A whole number is written without a fraction and negative zero loses its sign. The closing
    // brace in the searched text makes sure that nothing follows the 0.
    point.distance = 1.0f;
    point.angle = -0.0f;
    EXPECT_NE(
        beaconPositionJson("b", point, exampleTime()).find(R"("distance_m":1,"angle_rad":0})"),
        std::string::npos);
}

TEST(UwbdMessageFormat, Statuses) {
    DeviceStatus status;
    status.state = DeviceState::Lost;
    // Each counter has a different value, so two swapped fields would change the text.
    status.frames = 10;
    status.invalid = 2;
    status.reconnects = 1;
    status.dropped = 3;
    status.since = exampleTime();
    EXPECT_EQ(deviceStatusJson(status),
              R"({"state":"lost","frames":10,"invalid":2,"reconnects":1,"dropped":3,)"
              R"("since":"2026-12-15T08:00:00.123456Z"})");
    EXPECT_EQ(serviceStatusJson(true), R"({"state":"online"})");
    EXPECT_EQ(serviceStatusJson(false), R"({"state":"offline"})");
}

TEST(UwbdMessageFormat, JsonStringEscapesControlCharacters) {
    EXPECT_EQ(jsonString("a\\b\n\x01"), R"("a\\b\n\u0001")");
}

}  // namespace
}  // namespace velmora::uwbd
