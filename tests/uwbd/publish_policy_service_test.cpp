// The publish policy end to end: a 100 Hz or 10 Hz tracker on the emulator, uwbd, a real broker;
// what the broker gets is judged by the frames' own sequence numbers, not by the clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <tests/uwbd/ControlList.h>

#include <tests/uwbd/ServiceFixture.h>

namespace velmora::tests {
namespace {

struct PolicyCase {
    char const* name;
    int update_ms;              // the emulator's update time
    bool standing_still;        // the tag does not move (and has no noise)
    std::string device_keys;    // the [[device]] table's publish keys
    std::size_t positions;      // published positions to wait for
    uint64_t min_gap, max_gap;  // between the sequence numbers of consecutive positions (median)
};

class PublishPolicyService : public ServiceFixture,
                             public ::testing::WithParamInterface<PolicyCase> {
protected:
    std::unique_ptr<devsim::RtlsEmulator> streamingTracker(PolicyCase const& c) {
        auto emulator =
            std::make_unique<devsim::RtlsEmulator>(devsim::RtlsEmulator::Role::Tracker, 3);
        auto settings = emulator->settings();
        settings.update_time_ms = static_cast<uint16_t>(c.update_ms);
        settings.stream_enabled = true;
        emulator->setSettings(settings);
        if (c.standing_still) {
            emulator->setRoom(stillRoom());
        }
        emulator->setPacing(devsim::LinePacing{devsim::LinePacing::Mode::Chunked, 115200});
        emulator->start();
        EXPECT_TRUE(emulator->makeLink(path("tag1")));
        return emulator;
    }

    static devsim::RtlsEmulator::Room stillRoom() {
        devsim::RtlsEmulator::Room room;
        room.path_radius_x = 0;
        room.path_radius_y = 0;
        room.position_noise_mm = 0;
        return room;
    }

    std::string controlTable() const {
        return "\n[control]\nsocket = \"" + path("control.sock") + "\"\n";
    }

    // The device's status as uwbd holds it now (the broker's copy is up to 10 s old).
    Json liveStatus() const {
        auto const answer = listNow(path("control.sock"));
        if (!answer.contains("devices") || !answer["devices"].is_array() ||
            answer["devices"].empty()) {
            return Json();
        }
        return Json::parse(answer["devices"][0]["status"].dump());
    }

    std::vector<uint64_t> sequences() const {
        std::vector<uint64_t> out;
        for (auto const& position : payloads("tag1", "position")) {
            out.push_back(position["first_value"].get<uint64_t>());
        }
        return out;
    }

    static uint64_t medianGap(std::vector<uint64_t> const& sequence) {
        std::vector<uint64_t> gaps;
        for (std::size_t i = 1; i < sequence.size(); ++i) {
            gaps.push_back(sequence[i] - sequence[i - 1]);
        }
        std::sort(gaps.begin(), gaps.end());
        return gaps.empty() ? 0 : gaps[gaps.size() / 2];
    }
};

TEST_P(PublishPolicyService, TheBrokerGetsWhatThePolicyLets) {
    PolicyCase const& c = GetParam();
    auto emulator = streamingTracker(c);
    startUwbd(device("tag1", "rtls", "tag1", c.device_keys), controlTable());
    ASSERT_TRUE(waitForPositions("tag1", c.positions, 30s)) << uwbd_->log();

    auto const sent = sequences();
    EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()) &&
                std::adjacent_find(sent.begin(), sent.end()) == sent.end())
        << "never an older position after a newer one";
    uint64_t const gap = medianGap(sent);
    EXPECT_GE(gap, c.min_gap);
    EXPECT_LE(gap, c.max_gap);
    Json const status = liveStatus();
    if (c.min_gap > 1) {
        EXPECT_GT(status["skipped"], 0u) << status;
    } else {
        EXPECT_EQ(status["skipped"], 0u) << status;
    }
    EXPECT_EQ(stopUwbd(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Uwbd, PublishPolicyService,
    ::testing::Values(
        // 100 frames a second, at most 10 sent: about every tenth.
        PolicyCase{"RateCap", 10, false, "max_rate_hz = 10", 15, 7, 13},
        // A tag standing still at 10 Hz: one position a second, the heartbeat.
        PolicyCase{"StandingStillHeartbeat", 100, true, "min_move_mm = 50\nheartbeat_s = 0.5", 4, 4,
                   6},
        // A tag moving 100 mm and more between frames passes a 50 mm dead band whole.
        PolicyCase{"MovingPassesTheDeadBand", 100, false, "min_move_mm = 50", 10, 1, 1},
        PolicyCase{"NoPolicy", 10, false, "", 30, 1, 1}),
    [](auto const& info) { return std::string(info.param.name); });

// Standing still, then moving: skipped while still (but for the heartbeat), every frame once it
// moves.
TEST_F(PublishPolicyService, ATagThatStartsMovingIsSentAgain) {
    PolicyCase const still{"", 100, true, "", 0, 0, 0};
    auto emulator = streamingTracker(still);
    startUwbd(device("tag1", "rtls", "tag1", "min_move_mm = 50\nheartbeat_s = 1"));
    ASSERT_TRUE(waitForPositions("tag1", 2, 30s));
    std::size_t const while_still = payloads("tag1", "position").size();
    emulator->setRoom(devsim::RtlsEmulator::Room{});  // the ellipse: about 130 mm a frame
    ASSERT_TRUE(waitForPositions("tag1", while_still + 8));

    auto const sent = sequences();
    std::vector<uint64_t> const moving(sent.begin() + static_cast<long>(while_still) + 1,
                                       sent.end());
    EXPECT_EQ(medianGap(moving), 1u) << "every frame once it moves";
    EXPECT_EQ(stopUwbd(), 0);
}

// A dashboard that subscribes late still sees where the tag is: the newest position is kept
// retained by the broker.
TEST_F(PublishPolicyService, ALateSubscriberGetsTheRetainedLastPosition) {
    PolicyCase const moving{"", 100, false, "", 0, 0, 0};
    auto emulator = streamingTracker(moving);
    startUwbd(device("tag1", "rtls", "tag1", "retain_last_position = true\nqos = 1"));
    ASSERT_TRUE(waitForPositions("tag1", 3));

    MqttSubscriber late(broker_.port(), topic("tag1", "position"));
    ASSERT_TRUE(late.waitFor([](auto const& messages) { return !messages.empty(); }, 5s));
    EXPECT_TRUE(late.messages().front().retained) << "handed over as retained";
    EXPECT_EQ(stopUwbd(), 0);
}

// Over MQTT 5 a position carries its expiry: the broker does not hand a stale one to a subscriber
// that comes after it (here the retained last position, once uwbd has stopped).
TEST_F(PublishPolicyService, OverMqtt5AStalePositionIsNotHandedOn) {
    PolicyCase const moving{"", 100, false, "", 0, 0, 0};
    auto emulator = streamingTracker(moving);
    startUwbd(device("tag1", "rtls", "tag1", "retain_last_position = true\nposition_expiry_s = 1"),
              "protocol = 5\n");
    ASSERT_TRUE(waitForPositions("tag1", 3)) << uwbd_->log();
    EXPECT_EQ(stopUwbd(), 0);
    auto const stopped = std::chrono::steady_clock::now();
    {
        MqttSubscriber fresh(broker_.port(), topic("tag1", "position"));
        ASSERT_TRUE(fresh.waitFor([](auto const& messages) { return !messages.empty(); }, 5s))
            << "retained while fresh";
    }
    std::this_thread::sleep_until(stopped + 2100ms);
    MqttSubscriber late(broker_.port(), topic("tag1", "position"));
    EXPECT_FALSE(late.waitFor([](auto const& messages) { return !messages.empty(); }, 500ms))
        << "expired after a second";
}

}  // namespace
}  // namespace velmora::tests
