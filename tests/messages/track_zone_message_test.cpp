// The track and zone messages, byte for byte, in each format.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <messages/TrackMessage.h>
#include <messages/ZoneMessage.h>

namespace velmora::messages {
namespace {

// Pins down the exact text of track and zone messages by comparing whole strings or telling
// fragments with what the builders return. One sample estimate goes through the JSON, CSV and
// plain text forms, so the same rounded figures must turn up in all three. The later cases change
// a single field of that sample, such as the outcome or one coordinate, and look at what moves in
// the output. Zone messages are checked for a known list, an empty list and no list at all, then
// for entering and leaving. The fixed time string keeps the results independent of the clock.
constexpr char kTime[] = "2026-12-15T08:00:00.123456Z";

tracking::Estimate movingEstimate() {
    tracking::Estimate estimate;
    estimate.seq = 1234;
    estimate.position_mm = {5012.44, 3990.0, -1001.26};
    estimate.velocity_mm_s = {120.5, -3.04, 0.0};
    estimate.position_sd_mm = {21.31, 21.31, 30.09};
    estimate.outcome = tracking::Outcome::Updated;
    return estimate;
}

TEST(TrackMessage, JsonInMillimetresAndMetres) {
    EXPECT_EQ(trackJson({"tracker-1", kTime}, movingEstimate()),
              R"({"type":"track","version":2,"device":"tracker-1",)"
              R"("time":"2026-12-15T08:00:00.123456Z","first_value":1234,"outcome":"updated",)"
              R"("outlier":false,"x_mm":5012.4,"y_mm":3990,"z_mm":-1001.3,)"
              R"("x_m":5.0124,"y_m":3.99,"z_m":-1.0013,)"
              R"("vx_mm_s":120.5,"vy_mm_s":-3,"vz_mm_s":0,)"
              R"("sd_x_mm":21.3,"sd_y_mm":21.3,"sd_z_mm":30.1})");
}

TEST(TrackMessage, EveryOutcomeAndItsOutlierFlag) {
    struct Case {
        tracking::Outcome outcome;
        char const* text;
    };
    // Each fragment spans the outcome and the flag next to it, so a match ties the two together;
    // of these four, just the rejected one is an outlier.
    for (Case const c :
         {Case{tracking::Outcome::Started, R"("outcome":"started","outlier":false)"},
          Case{tracking::Outcome::Updated, R"("outcome":"updated","outlier":false)"},
          Case{tracking::Outcome::Rejected, R"("outcome":"rejected","outlier":true)"},
          Case{tracking::Outcome::Reacquired, R"("outcome":"reacquired","outlier":false)"}}) {
        tracking::Estimate estimate = movingEstimate();
        estimate.outcome = c.outcome;
        EXPECT_NE(trackJson({"t", kTime}, estimate).find(c.text), std::string::npos) << c.text;
    }
}

TEST(TrackMessage, NumbersThatAreNoNumber) {
    tracking::Estimate estimate = movingEstimate();
    // A NaN has no JSON form, so it becomes null there, in millimetres and metres alike; CSV
    // leaves the field empty and the text line says n/a.
    estimate.position_mm.x = std::nan("");
    std::string const json = trackJson({"t\"", kTime}, estimate);
    EXPECT_NE(json.find(R"("device":"t\"")"), std::string::npos);
    EXPECT_NE(json.find(R"("x_mm":null,)"), std::string::npos);
    EXPECT_NE(json.find(R"("x_m":null,)"), std::string::npos);
    // 53 characters reach just past the y field: 27 of time and its comma, then "1234,",
    // "updated,", "false,", the lone comma of the empty x, and "3990,".
    EXPECT_EQ(trackCsv(kTime, estimate).substr(0, 53),
              "2026-12-15T08:00:00.123456Z,1234,updated,false,,3990,");
    EXPECT_NE(trackText(kTime, estimate).find("track n/a 3990 "), std::string::npos);
}

TEST(TrackMessage, CsvAndText) {
    EXPECT_EQ(trackCsvHeader(),
              "time,first_value,outcome,outlier,x_mm,y_mm,z_mm,vx_mm_s,vy_mm_s,"
              "vz_mm_s,sd_x_mm,sd_y_mm,sd_z_mm");
    tracking::Estimate estimate = movingEstimate();
    // Rejected makes the CSV flag true and shows where the text line puts the outcome, at its very
    // end.
    estimate.outcome = tracking::Outcome::Rejected;
    EXPECT_EQ(trackCsv(kTime, estimate),
              "2026-12-15T08:00:00.123456Z,1234,rejected,true,5012.4,3990,-1001.3,120.5,-3,0,21.3,"
              "21.3,30.1");
    EXPECT_EQ(trackText(kTime, estimate),
              "2026-12-15T08:00:00.123456Z | 1234 | track 5012.4 3990 -1001.3 mm"
              " | velocity 120.5 -3 0 mm/s | sd 21.3 21.3 30.1 mm | rejected");
}

TEST(ZoneMessage, KnownEmptyAndUnknownStates) {
    EXPECT_EQ(zoneStateJson({"tracker-1", kTime}, 77, std::vector<std::string>{"dock", "a\"b"}),
              R"({"type":"zone_state","version":2,"device":"tracker-1",)"
              R"("time":"2026-12-15T08:00:00.123456Z","first_value":77,"state":"known",)"
              R"("zones":["dock","a\"b"]})");
    // An empty list is still knowledge: the state stays "known" and zones is written as [].
    EXPECT_EQ(zoneStateJson({"t", kTime}, 78, std::vector<std::string>{}),
              R"({"type":"zone_state","version":2,"device":"t",)"
              R"("time":"2026-12-15T08:00:00.123456Z","first_value":78,"state":"known",)"
              R"("zones":[]})");
    // Without a list the state is "unknown", and both first_value and zones are left out even
    // though 78 was passed in.
    EXPECT_EQ(zoneStateJson({"t", kTime}, 78, std::nullopt),
              R"({"type":"zone_state","version":2,"device":"t",)"
              R"("time":"2026-12-15T08:00:00.123456Z","state":"unknown"})");
}

TEST(ZoneMessage, Events) {
    tracking::ZoneEvent event;
    event.kind = tracking::ZoneEvent::Kind::Enter;
    event.zone = "dock";
    event.seq = 1234;
    EXPECT_EQ(zoneEventJson({"tracker-1", kTime}, event),
              R"({"type":"zone_event","version":2,"device":"tracker-1",)"
              R"("time":"2026-12-15T08:00:00.123456Z","first_value":1234,"zone":"dock",)"
              R"("event":"enter"})");
    // The fragment runs to the closing brace, so the event must also stay the last key.
    event.kind = tracking::ZoneEvent::Kind::Leave;
    EXPECT_NE(zoneEventJson({"t", kTime}, event).find(R"("zone":"dock","event":"leave"})"),
              std::string::npos);
}

}  // namespace
}  // namespace velmora::messages
