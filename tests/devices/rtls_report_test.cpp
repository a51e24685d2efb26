// Quieting a streaming tracker before a command: whatever the device still sends after the
// stream is switched off must not reach the next exchange.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <anchornet/RtlsDevice.h>
#include <devices/RtlsReport.h>
#include <tests/support/FakeSerial.h>

namespace velmora::devices {
namespace {

using tests::FakeSerial;

constexpr char kStreamLine[] = "17,D1,0A01,9439,69,0,0,5012,3990,1001\n";

// A tracker that acts on "stream off" late: each time the host empties its input, another line
// has begun to arrive, `late_lines` times in all (for ever when negative).
class LateTracker : public FakeSerial {
public:
    explicit LateTracker(int late_lines) : late_lines_(late_lines) {}

    bool flushInput() override {
        bool const flushed = FakeSerial::flushInput();
        if (!written().empty() && late_lines_ != 0) {
            feed(std::string(kStreamLine));
            late_lines_ -= late_lines_ > 0 ? 1 : 0;
        }
        return flushed;
    }

private:
    int late_lines_;
};

struct LateCase {
    char const* name;
    int late_lines;
};

class QuietTrackerStream : public ::testing::TestWithParam<LateCase> {};

TEST_P(QuietTrackerStream, LeavesNoStreamBytesForTheNextExchange) {
    auto port = std::make_shared<LateTracker>(GetParam().late_lines);
    port->setOpen(true);
    RtlsDevice device(port, 0);

    quietTrackerStream(device, *port);

    EXPECT_FALSE(port->written().empty()) << "the stream was switched off";
    EXPECT_EQ(port->pendingInput(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Devices, QuietTrackerStream,
                         ::testing::Values(LateCase{"Prompt", 0}, LateCase{"OneLineLate", 1},
                                           LateCase{"FiveLinesLate", 5}),
                         [](auto const& info) { return std::string(info.param.name); });

// A device that never falls silent does not hold the command up for ever; the exchange that
// follows then finds the stream's bytes and says so.
TEST(QuietTrackerStreamOfATalkativeDevice, GivesUp) {
    auto port = std::make_shared<LateTracker>(-1);
    port->setOpen(true);
    RtlsDevice device(port, 0);

    quietTrackerStream(device, *port);

    EXPECT_GT(port->inputFlushes(), 2);
}

}  // namespace
}  // namespace velmora::devices
