// uwbd with filter = true against a real broker: an emulated tracker that walks with noise and
// jumps and reports its truth; the track is closer to the truth than the raw positions, every
// filtered message names its frame, and the zones of the site file are retained and ordered.

#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include <tests/uwbd/ServiceFixture.h>

namespace velmora::tests {
namespace {

// The site frame is the device's shifted by this much along x.
constexpr double kShiftXMm = 1000;

class TrackServiceTest : public ServiceFixture {
protected:
    std::unique_ptr<devsim::RtlsEmulator> walkingTracker(std::string const& link) {
        auto emulator =
            std::make_unique<devsim::RtlsEmulator>(devsim::RtlsEmulator::Role::Tracker, 3);
        devsim::FaultSettings faults;
        faults.noise_mm = 120;
        faults.jump_percent = 5;
        faults.dropout_percent = 2;
        emulator->setGroundTruth(faults,
                                 [this](uint32_t sequence, double, devsim::Point3 const& truth) {
                                     std::lock_guard<std::mutex> lock(truth_mutex_);
                                     truth_[static_cast<int64_t>(sequence)] = truth;
                                 });
        emulator->setPacing(devsim::LinePacing{devsim::LinePacing::Mode::Chunked, 115200});
        emulator->start();
        EXPECT_TRUE(emulator->makeLink(path(link)));
        return emulator;
    }

    // Zones in the site frame: the whole room (entered for sure) and its western half.
    std::string writeSite() {
        std::string file = path("site.toml");
        std::ofstream(file) << "[frame]\nx_mm = " << kShiftXMm
                            << "\n[zones]\nmargin_mm = 100\ndwell_s = 0.3\n"
                               "[[zone]]\nname = \"room\"\n"
                               "corners_mm = [[-5000, -5000], [20000, -5000], [20000, 20000], "
                               "[-5000, 20000]]\n"
                               "[[zone]]\nname = \"west\"\n"
                               "corners_mm = [[-5000, -5000], [6000, -5000], [6000, 20000], "
                               "[-5000, 20000]]\n";
        return file;
    }

    void startFiltered(std::string const& site_line) {
        std::string const file = path("uwbd.toml");
        std::ofstream(file) << site_line
                            << "[mqtt]\nhost = \"127.0.0.1\"\nport = " << broker_.port()
                            << "\ntopic_prefix = \"" << kPrefix << "\"\n"
                            << device("t", "rtls", "tracker", "filter = true");
        uwbd_ = std::make_unique<UwbdProcess>(std::vector<std::string>{"--config", file},
                                              path("uwbd.log"));
    }

    bool waitForCount(std::string const& what, std::size_t count) {
        std::string const wanted = topic("t", what);
        return subscriber_->waitFor(
            [&](auto const& messages) { return parsed(messages, wanted).size() >= count; },
            kOnlineLimit);
    }

    std::mutex truth_mutex_;
    std::map<int64_t, devsim::Point3> truth_;
};

double distance(Json const& message, double x, double y, double z) {
    return std::hypot(message["x_mm"].get<double>() - x, message["y_mm"].get<double>() - y,
                      message["z_mm"].get<double>() - z);
}

TEST_F(TrackServiceTest, TrackIsCloserToTheTruthAndZonesAreRetainedInOrder) {
    auto emulator = walkingTracker("tracker");
    writeSite();
    startFiltered("site = \"site.toml\"\n");
    ASSERT_TRUE(waitForCount("track", 80)) << uwbd_->log();
    ASSERT_TRUE(waitForCount("zone/event", 1)) << uwbd_->log();

    // The zone state is retained: a newcomer gets the current one at once.
    MqttSubscriber late(broker_.port(), topic("t", "zone"));
    ASSERT_TRUE(late.waitFor([](auto const& messages) { return !messages.empty(); }, 5s));
    Json const retained = Json::parse(late.messagesOn(topic("t", "zone")).front().payload);
    EXPECT_EQ(retained["state"], "known") << retained;
    EXPECT_NE(std::find(retained["zones"].begin(), retained["zones"].end(), "room"),
              retained["zones"].end())
        << retained;

    // A lost device leaves its zones unknown.
    emulator->hangUp();
    std::string const zone_topic = topic("t", "zone");
    ASSERT_TRUE(subscriber_->waitFor(
        [&](auto const& messages) {
            auto const states = parsed(messages, zone_topic);
            return states.size() > 1 && states.back()["state"] == "unknown";
        },
        5s))
        << uwbd_->log();
    EXPECT_EQ(stopUwbd(), 0) << uwbd_->log();

    auto const raw = payloads("t", "position");
    std::map<int64_t, Json> raw_by_frame;
    for (auto const& frame : raw) {
        raw_by_frame[frame["first_value"].get<int64_t>()] = frame;
    }
    auto const tracks = payloads("t", "track");
    std::lock_guard<std::mutex> lock(truth_mutex_);
    double raw_error = 0, track_error = 0;
    int64_t previous = -1;
    int compared = 0;
    for (auto const& track : tracks) {
        int64_t const seq = track["first_value"].get<int64_t>();
        EXPECT_GT(seq, previous) << "tracks follow their frames in order";
        previous = seq;
        ASSERT_EQ(raw_by_frame.count(seq), 1u) << "a track comes from a published frame";
        EXPECT_TRUE(raw_by_frame[seq]["position_valid"].get<bool>());
        EXPECT_EQ(track["outlier"].get<bool>(), track["outcome"] == "rejected");
        auto const truth = truth_.find(seq);
        ASSERT_NE(truth, truth_.end());
        devsim::Point3 const t = truth->second;
        // The first seconds settle the filter; the comparison starts after them.
        if (++compared > 20) {
            raw_error += distance(raw_by_frame[seq], t.x, t.y, t.z);
            track_error += distance(track, t.x + kShiftXMm, t.y, t.z);
        }
    }
    EXPECT_LT(track_error, raw_error) << "track " << track_error << " raw " << raw_error;
    std::size_t valid = 0;
    for (auto const& frame : raw) {
        valid += frame["position_valid"].get<bool>() ? 1 : 0;
    }
    EXPECT_EQ(tracks.size(), valid) << "one track per frame with a position, none without";

    // Events alternate per zone, start with an enter, and each comes from a frame that has a
    // track; a known zone state names its frame as well.
    std::map<std::string, std::string> last;
    std::set<int64_t> tracked;
    for (auto const& track : tracks) {
        tracked.insert(track["first_value"].get<int64_t>());
    }
    int64_t previous_event = -1;
    for (auto const& event : payloads("t", "zone/event")) {
        std::string const zone = event["zone"];
        std::string const kind = event["event"];
        EXPECT_NE(last[zone], kind) << event;
        if (last[zone].empty()) {
            EXPECT_EQ(kind, "enter") << event;
        }
        last[zone] = kind;
        int64_t const seq = event["first_value"].get<int64_t>();
        EXPECT_GE(seq, previous_event);
        previous_event = seq;
        EXPECT_EQ(tracked.count(seq), 1u) << event;
    }
    EXPECT_EQ(last["room"], "enter");
    auto const states = payloads("t", "zone");
    ASSERT_FALSE(states.empty());
    for (auto const& state : states) {
        if (state["state"] == "known") {
            EXPECT_EQ(tracked.count(state["first_value"].get<int64_t>()), 1u) << state;
        }
    }
}

TEST_F(TrackServiceTest, WithoutASiteTheTrackIsInTheDevicesFrame) {
    auto emulator = walkingTracker("tracker");
    startFiltered("");
    ASSERT_TRUE(waitForCount("track", 30)) << uwbd_->log();
    EXPECT_EQ(stopUwbd(), 0) << uwbd_->log();
    auto const tracks = payloads("t", "track");
    std::lock_guard<std::mutex> lock(truth_mutex_);
    devsim::Point3 const t = truth_.at(tracks.back()["first_value"].get<int64_t>());
    // Within a metre of the truth, in the same frame: a shift would show.
    EXPECT_LT(distance(tracks.back(), t.x, t.y, t.z), 1000) << tracks.back();
    EXPECT_NEAR(tracks.back()["x_m"].get<double>(), tracks.back()["x_mm"].get<double>() / 1000,
                1e-4);
    // Without zones the state starts unknown, like any other.
    auto const states = payloads("t", "zone");
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front()["state"], "unknown");
}

}  // namespace
}  // namespace velmora::tests
