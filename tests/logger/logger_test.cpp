/*
 * Logs through named loggers into a capture and checks the records that arrive: their name, level,
 * formatted text and number. Each test creates the capture first, because a logger copies the
 * default sinks when it is built and would miss one put in place later.
 */
#include <logger/Logger.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <tests/support/LogCapture.h>

namespace {

using velmora::tests::LogCapture;
using velmora::utility::logger::Logger;

TEST(Logger, WritesToTheDefaultSinksUnderItsOwnName) {
    LogCapture capture;
    Logger logger("Serial(/dev/ttyUSB0)");
    logger->info("Device label set to: 0x{0:x}", 0xA2B);

    auto const records = capture.records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].logger, "Serial(/dev/ttyUSB0)");
    EXPECT_EQ(records[0].level, spdlog::level::info);
    EXPECT_EQ(records[0].text, "Device label set to: 0xa2b");
}

TEST(Logger, TakesTheDefaultLevel) {
    LogCapture capture(spdlog::level::warn);
    Logger logger("RtlsDevice");
    logger->debug("hidden");
    logger->info("hidden");
    logger->warn("shown");
    logger->error("shown");
    // With the level at warn, debug and info are dropped, leaving two of the four calls.
    EXPECT_EQ(capture.records().size(), 2U);
}

TEST(Logger, IsNotRegisteredSoNamesMayRepeat) {
    LogCapture capture;
    Logger first("RtlsDevice");
    Logger second("RtlsDevice");
    // spdlog refuses to register a name twice, so the second logger depends on neither being in
    // the registry.
    EXPECT_EQ(spdlog::get("RtlsDevice"), nullptr);
    first->info("one");
    second->info("two");
    EXPECT_EQ(capture.records().size(), 2U);
}

TEST(Logger, TakesCallsFromSeveralThreads) {
    LogCapture capture;
    Logger logger("RtlsDevice");
    constexpr int kThreads = 4;
    constexpr int kLines = 500;
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < kLines; ++i) {
                logger->debug("thread {} line {}", t, i);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Counted after the joins, when no thread still writes: 4 times 500 gives 2000 records, none
    // lost.
    EXPECT_EQ(capture.records().size(), static_cast<std::size_t>(kThreads * kLines));
}

}  // namespace
