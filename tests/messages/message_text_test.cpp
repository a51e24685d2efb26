// The messages of the project's vocabulary, byte for byte, in each format.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <messages/BeaconPointMessage.h>
#include <messages/DeviceStatusMessage.h>
#include <messages/JsonText.h>
#include <messages/NumberText.h>
#include <messages/TrackerFrameMessage.h>

namespace velmora::messages {
namespace {

// The frame and point functions take the time as finished text, while a device status takes a
// SystemTime and formats it itself.
constexpr char kTime[] = "2026-12-15T08:00:00.123456Z";

// 2026-12-15T08:00:00.123456Z
SystemTime exampleTime() {
    // 20802 whole days since the epoch times 86400, plus 28800 seconds for eight o'clock, give
    // 1797321600. Change it together with kTime, which the status test expects in its output.
    return SystemTime(std::chrono::seconds(1797321600) + std::chrono::microseconds(123456));
}

// position_valid is not set here; the tests rely on its default being true. The second anchor
// carries a negative value, so signs are covered too.
RtlsDevice::tracker_msg_t twoAnchorFrame() {
    RtlsDevice::tracker_msg_t frame;
    frame.first_value = 1234;
    frame.anchors.push_back({1, 0xA01, 9439, 69, 0, 0});
    frame.anchors.push_back({2, 0xA02, 7001, 81, -3, 4});
    frame.position = {5012, 3990, 1001};
    return frame;
}

TEST(TrackerFrameMessage, JsonWithPositionAndAnchors) {
    EXPECT_EQ(trackerFrameJson({"tracker-1", kTime}, twoAnchorFrame()),
              R"({"type":"tracker_frame","version":2,"device":"tracker-1",)"
              R"("time":"2026-12-15T08:00:00.123456Z","first_value":1234,"position_valid":true,)"
              R"("x_mm":5012,"y_mm":3990,"z_mm":1001,"anchors":[)"
              R"({"number":1,"label":"0xa01","values":[9439,69,0,0]},)"
              R"({"number":2,"label":"0xa02","values":[7001,81,-3,4]}]})");
}

TEST(TrackerFrameMessage, JsonWithTheEmulatorsMeaningAsAnExtra) {
    RtlsDevice::tracker_msg_t frame = twoAnchorFrame();
    frame.anchors.resize(1);
    // The extra keys repeat the first two raw values under names, 9439 as the distance and 69 as
    // the quality, and the values array stays complete beside them.
    EXPECT_EQ(
        trackerFrameJson({"t", kTime, AnchorValues::WithEmulatorMeaning}, frame),
        R"({"type":"tracker_frame","version":2,"device":"t","time":"2026-12-15T08:00:00.123456Z",)"
        R"("first_value":1234,"position_valid":true,"x_mm":5012,"y_mm":3990,"z_mm":1001,)"
        R"("anchors":[{"number":1,"label":"0xa01","values":[9439,69,0,0],)"
        R"("emulator_distance_mm":9439,"emulator_quality":69}]})");
}

TEST(TrackerFrameMessage, JsonNumbersAtTheirLimits) {
    RtlsDevice::tracker_msg_t frame;
    // The extremes must come out as they are, neither clamped nor wrapped, and the labels 0x0 and
    // 0xffff show that no padding is added.
    frame.first_value = INT32_MIN;
    frame.anchors.push_back({0, 0x0, -1, INT32_MAX, INT32_MIN, 0});
    frame.anchors.push_back({255, 0xFFFF, 0, -5, 0, 0});
    frame.position = {-1, 0, INT32_MAX};
    EXPECT_EQ(trackerFrameJson({"t", kTime, AnchorValues::WithEmulatorMeaning}, frame),
              R"({"type":"tracker_frame","version":2,"device":"t",)"
              R"("time":"2026-12-15T08:00:00.123456Z","first_value":-2147483648,)"
              R"("position_valid":true,"x_mm":-1,"y_mm":0,"z_mm":2147483647,"anchors":[)"
              R"({"number":0,"label":"0x0","values":[-1,2147483647,-2147483648,0],)"
              R"("emulator_distance_mm":-1,"emulator_quality":2147483647},)"
              R"({"number":255,"label":"0xffff","values":[0,-5,0,0],)"
              R"("emulator_distance_mm":0,"emulator_quality":-5}]})");
}

// Without a position the coordinate keys are missing altogether, not zero or null, and an empty
// anchor list is still written as an array. The quote in the device name must be escaped.
TEST(TrackerFrameMessage, JsonWithoutPositionLeavesTheCoordinatesOut) {
    RtlsDevice::tracker_msg_t frame;
    frame.first_value = 7;
    frame.position_valid = false;
    EXPECT_EQ(trackerFrameJson({"t\"1", kTime}, frame),
              R"({"type":"tracker_frame","version":2,"device":"t\"1",)"
              R"("time":"2026-12-15T08:00:00.123456Z","first_value":7,"position_valid":false,)"
              R"("anchors":[]})");
}

TEST(TrackerFrameMessage, CsvRowsMatchTheHeader) {
    std::string const header = trackerFrameCsvHeader();
    // rfind starting at 0 can match only at the beginning, so this compares a prefix and leaves
    // the later columns open.
    EXPECT_EQ(header.rfind("time,first_value,position_valid,x_mm,y_mm,z_mm,anchors,a1_number,"
                           "a1_label,a1_value_1,a1_value_2,a1_value_3,a1_value_4,a2_number",
                           0),
              0u);
    RtlsDevice::tracker_msg_t without = twoAnchorFrame();
    without.position_valid = false;
    // Commas plus one is the number of columns only as long as no field contains a comma, which
    // holds for these numbers, labels and times.
    auto const columns = [](std::string const& line) {
        return std::count(line.begin(), line.end(), ',') + 1;
    };
    // Both value modes are tried with a full frame, one without position and an empty one, since a
    // row must keep the header's width whatever is absent.
    for (AnchorValues values : {AnchorValues::Raw, AnchorValues::WithEmulatorMeaning}) {
        for (auto const& frame : {twoAnchorFrame(), without, RtlsDevice::tracker_msg_t{}}) {
            EXPECT_EQ(columns(trackerFrameCsv({"t", kTime, values}, frame)),
                      columns(trackerFrameCsvHeader(values)));
        }
    }
    // Seven columns come before the anchors and six belong to each anchor. The twelve commas at
    // the end are two unused anchor places, so a row has room for four anchors and 31 columns.
    EXPECT_EQ(trackerFrameCsv({"t", kTime}, without),
              "2026-12-15T08:00:00.123456Z,1234,false,,,,2,1,0xa01,9439,69,0,0,2,0xa02,7001,81,-3,4"
              ",,,,,,,,,,,,");
    // The time takes 27 characters and the fields up to the comma after the anchor count take 28,
    // which makes 55.
    EXPECT_EQ(trackerFrameCsv({"t", kTime}, twoAnchorFrame()).substr(0, 55),
              "2026-12-15T08:00:00.123456Z,1234,true,5012,3990,1001,2,");
}

TEST(TrackerFrameMessage, Text) {
    EXPECT_EQ(trackerFrameText(kTime, twoAnchorFrame()),
              "2026-12-15T08:00:00.123456Z | 1234 | position 5012 3990 1001 mm"
              " | D1 0xa01 9439 69 0 0 | D2 0xa02 7001 81 -3 4");
}

TEST(BeaconPointMessage, OneNumberFormatInEveryFormat) {
    PolarPoint2D point;
    point.distance = 2.689f;
    // 0.1047 times 57.29578 is about 5.9989 degrees, which rounding and dropping the trailing
    // zeros turn into 6.
    point.angle = 0.1047f;
    EXPECT_EQ(beaconPointJson("beacon-1", kTime, point),
              R"({"type":"beacon_point","version":2,"device":"beacon-1",)"
              R"("time":"2026-12-15T08:00:00.123456Z","distance_m":2.689,"angle_rad":0.1047,)"
              R"("angle_deg":6})");
    EXPECT_EQ(beaconPointCsvHeader(), "time,distance_m,angle_rad,angle_deg");
    EXPECT_EQ(beaconPointCsv(kTime, point), "2026-12-15T08:00:00.123456Z,2.689,0.1047,6");
    EXPECT_EQ(beaconPointText(kTime, point),
              "2026-12-15T08:00:00.123456Z  distance 2.689 m  angle 0.1047 rad  6 deg");
}

TEST(BeaconPointMessage, ValuesWithoutConversionNoise) {
    PolarPoint2D point;
    point.distance = 2893.0f * 0.001f;
    // The product is about -0.122173, shown with five decimals as -0.12217, and the degrees must
    // return to a plain -7 despite float rounding.
    point.angle = -7.0f * 0.017453292f;
    EXPECT_EQ(beaconPointCsv(kTime, point), "2026-12-15T08:00:00.123456Z,2.893,-0.12217,-7");
    point.distance = 1.0f;
    // Negative zero must lose its sign, or the row would show -0.
    point.angle = -0.0f;
    EXPECT_EQ(beaconPointCsv(kTime, point), "2026-12-15T08:00:00.123456Z,1,0,0");
}

// JSON has no notation for NaN or infinity, so they become null there, an empty field in CSV and
// n/a in text. The degrees, derived from the angle, follow it.
TEST(BeaconPointMessage, ValuesThatAreNoNumber) {
    PolarPoint2D point;
    point.distance = std::numeric_limits<float>::quiet_NaN();
    point.angle = std::numeric_limits<float>::infinity();
    EXPECT_NE(beaconPointJson("b", kTime, point)
                  .find(R"("distance_m":null,"angle_rad":null,"angle_deg":null})"),
              std::string::npos);
    EXPECT_EQ(beaconPointCsv(kTime, point), "2026-12-15T08:00:00.123456Z,,,");
    EXPECT_EQ(beaconPointText(kTime, point),
              "2026-12-15T08:00:00.123456Z  distance n/a m  angle n/a rad  n/a deg");
}

TEST(DeviceStatusMessage, DeviceAndServiceStatuses) {
    // The counters all differ, so two fields swapped in the output would be noticed.
    DeviceStatus status;
    status.state = DeviceState::Lost;
    status.frames = 10;
    status.invalid = 2;
    status.reconnects = 1;
    status.published = 7;
    status.dropped = 3;
    status.skipped = 4;
    status.since = exampleTime();
    EXPECT_EQ(deviceStatusJson("tracker-1", status),
              R"({"type":"device_status","version":2,"device":"tracker-1","state":"lost",)"
              R"("frames":10,"invalid":2,"reconnects":1,"published":7,"dropped":3,"skipped":4,)"
              R"("since":"2026-12-15T08:00:00.123456Z"})");
    EXPECT_EQ(serviceStatusJson(true), R"({"type":"service_status","version":2,"state":"online"})");
    EXPECT_EQ(serviceStatusJson(false),
              R"({"type":"service_status","version":2,"state":"offline"})");
}

TEST(NumberText, LabelsAndDecimals) {
    EXPECT_EQ(labelText(0xA01), "0xa01");
    EXPECT_EQ(labelText(0), "0x0");
    EXPECT_EQ(decimalText(2.50001, 4), "2.5");
    // Rounding to four decimals leaves minus zero, which must be written as 0. In the next case
    // the zeros of 100 stay, because only those after the decimal point are dropped.
    EXPECT_EQ(decimalText(-0.00001, 4), "0");
    EXPECT_EQ(decimalText(100.0, 2), "100");
    EXPECT_EQ(decimalText(std::nan(""), 2), "");
    EXPECT_EQ(jsonDecimal(std::nan(""), 2), "null");
}

TEST(JsonText, StringsEscapeControlCharacters) {
    EXPECT_EQ(jsonString("a\\b\n\x01\"\t"), R"("a\\b\n\u0001\"\t")");
}

}  // namespace
}  // namespace velmora::messages
