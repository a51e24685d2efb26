// What a device's outage setting keeps of its positions while the broker is away, and how they
// come out after: before the live ones, in order, marked as late; `dropped` counts the rest.

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <tests/uwbd/ControlList.h>

#include <tests/uwbd/ServiceFixture.h>

namespace velmora::tests {
namespace {

struct OutageCase {
    char const* name;
    char const* outage;
    bool every_one_kept;  // all: the late ones fill the outage's gap
    int late_exactly;     // latest: 1, none: 0; -1 when not fixed
};

class OutageModes : public ServiceFixture, public ::testing::WithParamInterface<OutageCase> {
protected:
    uint64_t droppedNow() const {
        auto const answer = listNow(path("control.sock"));
        if (!answer.contains("devices") || !answer["devices"].is_array() ||
            answer["devices"].empty()) {
            return 0;
        }
        return answer["devices"][0]["status"]["dropped"].get<uint64_t>();
    }
};

TEST_P(OutageModes, KeptPositionsComeFirstMarkedLate) {
    OutageCase const& c = GetParam();
    auto emulator = tracker("tag1");
    startUwbd(device("tag1", "rtls", "tag1", std::string("outage = \"") + c.outage + "\""),
              "\n[control]\nsocket = \"" + path("control.sock") + "\"\n");
    ASSERT_TRUE(waitForPositions("tag1", 3)) << uwbd_->log();

    broker_.stop(SIGKILL);
    std::size_t const sent_at_kill = emulator->sentTrackerLines().size();
    while (emulator->sentTrackerLines().size() < sent_at_kill + 10) {
        std::this_thread::sleep_for(20ms);
    }
    auto before = payloads("tag1", "position");
    broker_.start();
    subscriber_ = std::make_unique<MqttSubscriber>(broker_.port(), std::string(kPrefix) + "/#");
    // Live positions again, after whatever was kept.
    ASSERT_TRUE(subscriber_->waitFor(
        [&](auto const& messages) {
            auto const positions = parsed(messages, topic("tag1", "position"));
            return std::count_if(positions.begin(), positions.end(),
                                 [](Json const& p) { return !p.contains("late"); }) >= 3;
        },
        30s))
        << uwbd_->log();
    uint64_t const dropped = droppedNow();
    EXPECT_EQ(stopUwbd(), 0);

    auto const after = payloads("tag1", "position");
    std::vector<Json> late;
    bool live_seen = false;
    for (auto const& position : after) {
        if (position.value("late", false)) {
            EXPECT_FALSE(live_seen) << "a kept position after a live one: " << position;
            late.push_back(position);
        } else {
            live_seen = true;
        }
    }
    std::vector<Json> all = before;
    all.insert(all.end(), after.begin(), after.end());
    for (std::size_t i = 1; i < all.size(); ++i) {
        ASSERT_LT(all[i - 1]["first_value"], all[i]["first_value"]) << "in order, none twice";
    }
    if (c.late_exactly >= 0) {
        EXPECT_EQ(late.size(), static_cast<std::size_t>(c.late_exactly));
        EXPECT_GE(dropped, 8u) << "the positions not kept are counted";
    }
    if (c.every_one_kept) {
        EXPECT_GE(late.size(), 8u);
        EXPECT_EQ(dropped, 0u);
        // No gap: the kept ones join the positions before the outage to the live ones; at most
        // a frame or two in flight when the broker died are lost with its socket.
        uint64_t const first_late = late.front()["first_value"];
        EXPECT_LE(first_late, before.back()["first_value"].get<uint64_t>() + 3);
    }
}

INSTANTIATE_TEST_SUITE_P(Uwbd, OutageModes,
                         ::testing::Values(OutageCase{"All", "all", true, -1},
                                           OutageCase{"Latest", "latest", false, 1},
                                           OutageCase{"None", "none", false, 0}),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::tests
