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

using tests::Bytes;
using tests::FakeSerial;

constexpr char kStreamLine[] = "17,D1,0A01,9439,69,0,0,5012,3990,1001\n";

// A tracker that acts on "stream off" late: each time the host has emptied its input (flushed it,
// or read all that was there), another line has begun to arrive, `late_lines` times in all (for
// ever when negative). With `acknowledges`, the acknowledgement of the switch comes after the
// late lines, and a stray line after it.
class LateTracker : public FakeSerial {
public:
    LateTracker(int late_lines, bool acknowledges)
        : late_lines_(late_lines), acknowledges_(acknowledges) {}

    bool flushInput() override {
        bool const flushed = FakeSerial::flushInput();
        emptied();
        return flushed;
    }

    unsigned long read(unsigned char* buffer, unsigned long length) override {
        unsigned long const count = FakeSerial::read(buffer, length);
        if (pendingInput() == 0) {
            emptied();
        }
        return count;
    }

private:
    void emptied() {
        if (written().empty()) {
            return;
        }
        if (late_lines_ != 0) {
            feed(std::string(kStreamLine));
            late_lines_ -= late_lines_ > 0 ? 1 : 0;
        } else if (acknowledges_) {
            acknowledges_ = false;
            feed(Bytes{0x99, 0x00, 0x5C, 0x0D, 0x0A});
            feed(std::string(kStreamLine).substr(0, 12));
        }
    }

    int late_lines_;
    bool acknowledges_;
};

struct LateCase {
    char const* name;
    int late_lines;
    bool acknowledges;
};

class QuietTrackerStream : public ::testing::TestWithParam<LateCase> {};

TEST_P(QuietTrackerStream, LeavesNoStreamBytesForTheNextExchange) {
    auto port = std::make_shared<LateTracker>(GetParam().late_lines, GetParam().acknowledges);
    port->setOpen(true);
    RtlsDevice device(port, 0);

    quietTrackerStream(device, *port);

    EXPECT_FALSE(port->written().empty()) << "the stream was switched off";
    EXPECT_EQ(port->pendingInput(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Devices, QuietTrackerStream,
                         ::testing::Values(LateCase{"Prompt", 0, false},
                                           LateCase{"OneLineLate", 1, false},
                                           LateCase{"FiveLinesLate", 5, false},
                                           LateCase{"AcknowledgedPromptly", 0, true},
                                           LateCase{"AcknowledgedAfterFiveLines", 5, true}),
                         [](auto const& info) { return std::string(info.param.name); });

// A device that never falls silent does not hold the command up for ever; the exchange that
// follows then finds the stream's bytes and says so.
TEST(QuietTrackerStreamOfATalkativeDevice, GivesUp) {
    auto port = std::make_shared<LateTracker>(-1, true);
    port->setOpen(true);
    RtlsDevice device(port, 0);

    quietTrackerStream(device, *port);

    // It went on emptying the input until it gave up.
    EXPECT_GT(port->readCalls() + port->inputFlushes(), 2);
}

}  // namespace
}  // namespace velmora::devices
