/*
 * Tests a read deadline built from a time-out and a start time, with every moment passed in by
 * hand, so nothing sleeps or depends on the real clock.
 */
#include <portlink/detail/ReadDeadline.h>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using velmora::portlink::ReadDeadline;

ReadDeadline::Clock::time_point const kStart{};

TEST(ReadDeadline, PassesOnlyWhenStrictlyLater) {
    ReadDeadline const deadline(100ms, kStart);
    EXPECT_FALSE(deadline.passed(kStart));
    EXPECT_FALSE(deadline.passed(kStart + 100ms));
    // Exactly 100 ms is still in time; one nanosecond more is late.
    EXPECT_TRUE(deadline.passed(kStart + 100ms + 1ns));
}

TEST(ReadDeadline, ZeroTimeoutNeverPasses) {
    ReadDeadline const deadline(0ms, kStart);
    EXPECT_FALSE(deadline.hasDeadline());
    EXPECT_FALSE(deadline.passed(kStart + 24h));
    // No deadline gives an empty optional, which differs from a zero wait, the answer once the
    // deadline has passed.
    EXPECT_FALSE(deadline.timeUntilPassed(kStart + 1s).has_value());
}

TEST(ReadDeadline, NegativeTimeoutHasPassedAtTheFirstCheck) {
    ReadDeadline const deadline(-5ms, kStart);
    EXPECT_TRUE(deadline.passed(kStart));
    EXPECT_EQ(deadline.timeUntilPassed(kStart), 0ns);
}

TEST(ReadDeadline, WaitEndsJustPastTheDeadline) {
    ReadDeadline const deadline(100ms, kStart);
    auto const now = kStart + 40ms;
    auto const wait = deadline.timeUntilPassed(now);
    ASSERT_TRUE(wait.has_value());
    // 100 ms less the 40 ms gone leaves 60 ms, and the extra nanosecond is needed because the
    // deadline itself does not count as passed. A wait of 60 ms alone would wake up too early.
    EXPECT_EQ(*wait, 60ms + 1ns);
    EXPECT_TRUE(deadline.passed(now + *wait));
    EXPECT_EQ(deadline.timeUntilPassed(kStart + 200ms), 0ns);
}

}  // namespace
