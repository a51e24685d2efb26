// The bounded queue keeps the newest messages in order and counts what it drops per device.

#include <gtest/gtest.h>

#include <uwbd/PositionQueue.h>

namespace velmora::uwbd {
namespace {

PositionMessage message(std::string payload, std::shared_ptr<DeviceCounters> counters) {
    static auto const topic = std::make_shared<std::string const>("uwb/t/position");
    return PositionMessage{topic, std::move(payload), std::move(counters)};
}

TEST(UwbdPositionQueue, DropsTheOldestBeyondItsLimitAndCountsThemOnTheirDevice) {
    auto a = std::make_shared<DeviceCounters>();
    auto b = std::make_shared<DeviceCounters>();
    PositionQueue queue(3);
    queue.push(message("a1", a));
    queue.push(message("b1", b));
    queue.push(message("a2", a));
    queue.push(message("a3", a));  // pushes out a1
    queue.push(message("b2", b));  // pushes out b1
    EXPECT_EQ(queue.size(), 3u);
    EXPECT_EQ(a->dropped.load(), 1u);
    EXPECT_EQ(b->dropped.load(), 1u);
    EXPECT_EQ(queue.pop().payload, "a2");
    EXPECT_EQ(queue.pop().payload, "a3");
    EXPECT_EQ(queue.pop().payload, "b2");
    EXPECT_TRUE(queue.empty());
}

TEST(UwbdPositionQueue, AMessageTakenBackGoesFirstUnlessTheQueueFilledMeanwhile) {
    auto a = std::make_shared<DeviceCounters>();
    PositionQueue queue(2);
    queue.push(message("1", a));
    queue.push(message("2", a));
    PositionMessage first = queue.pop();
    queue.pushFront(std::move(first));
    EXPECT_EQ(queue.pop().payload, "1");
    queue.push(message("3", a));
    // Full with 2 and 3: the older message taken back is the one to drop.
    queue.pushFront(message("1", a));
    EXPECT_EQ(a->dropped.load(), 1u);
    EXPECT_EQ(queue.pop().payload, "2");
}

// outage = "latest": one kept position per device, the newest; another device's and the
// events around it keep their places.
TEST(UwbdPositionQueue, TheLatestOnlyReplacesTheKeptPositionOfItsOwnTopic) {
    auto a = std::make_shared<DeviceCounters>();
    auto b = std::make_shared<DeviceCounters>();
    auto const topic_a = std::make_shared<std::string const>("uwb/a/position");
    auto const topic_b = std::make_shared<std::string const>("uwb/b/position");
    auto const late = [](std::shared_ptr<std::string const> topic, std::string payload,
                         std::shared_ptr<DeviceCounters> counters) {
        PositionMessage kept{std::move(topic), std::move(payload), std::move(counters)};
        kept.late = true;
        return kept;
    };
    PositionQueue queue(10);
    queue.pushLatest(late(topic_a, "a1", a));
    queue.pushLatest(late(topic_b, "b1", b));
    queue.pushLatest(late(topic_a, "a2", a));
    queue.pushLatest(late(topic_a, "a3", a));
    EXPECT_EQ(a->dropped.load(), 2u);
    EXPECT_EQ(b->dropped.load(), 0u);
    EXPECT_EQ(queue.pop().payload, "b1");
    EXPECT_EQ(queue.pop().payload, "a3");
    EXPECT_TRUE(queue.empty());
}

}  // namespace
}  // namespace velmora::uwbd
