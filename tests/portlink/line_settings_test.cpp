// Line settings as one value: the text a capture's header shows them as, and setting them on a
// port in one call.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <portlink/Capture.h>
#include <portlink/LineSettings.h>

#include <tests/support/FakeSerial.h>

namespace velmora::portlink {
namespace {

// One row of the text table: the settings and the exact header text expected for them. The text
// serves in both directions, as the result of formatting and as the input of parsing.
struct TextCase {
    LineSettings line;
    char const* text;
};

class LineSettingsText : public ::testing::TestWithParam<TextCase> {};

// Formats the settings, then puts the table's text, not the formatter's result, into a minimal
// capture header and parses that. A mistake in one direction therefore cannot be hidden by the
// same mistake in the other.
TEST_P(LineSettingsText, IsBaudFrameAndFlowAndReadsBackFromACaptureHeader) {
    auto const& param = GetParam();
    EXPECT_EQ(formatLineSettings(param.line), param.text);
    auto const parsed = parseCapture(std::string("velmora-capture 1\nline: ") + param.text +
                                     "\nstart: 2026-12-15T09:41:02Z\n");
    // Has to be an ASSERT, because the next line dereferences the parsed capture.
    ASSERT_TRUE(parsed.capture) << parsed.error.describe();
    EXPECT_EQ(parsed.capture->header.line, param.line);
}

// The text is baud rate, then data bits, parity letter and stop bits run together, then flow
// control. For example 9600 baud, five bits, odd parity and one and a half stop bits with software
// flow control gives "9600 5O1.5 software". The empty initializer pins the defaults to 115200 8N1
// none.
INSTANTIATE_TEST_SUITE_P(
    Table, LineSettingsText,
    ::testing::Values(TextCase{{}, "115200 8N1 none"},
                      TextCase{{19200, ISerial::SEVEN_BITS, ISerial::PARITY_EVEN,
                                ISerial::STOPBITS_TWO, ISerial::FLOWCONTROL_HARDWARE},
                               "19200 7E2 hardware"},
                      TextCase{{9600, ISerial::FIVE_BITS, ISerial::PARITY_ODD,
                                ISerial::STOPBITS_ONE_POINT_FIVE, ISerial::FLOWCONTROL_SOFTWARE},
                               "9600 5O1.5 software"},
                      TextCase{{57600, ISerial::SIX_BITS, ISerial::PARITY_MARK,
                                ISerial::STOPBITS_ONE, ISerial::FLOWCONTROL_NONE},
                               "57600 6M1 none"},
                      TextCase{{38400, ISerial::EIGHT_BITS, ISerial::PARITY_SPACE,
                                ISerial::STOPBITS_ONE, ISerial::FLOWCONTROL_NONE},
                               "38400 8S1 none"}));

TEST(LineSettingsValue, DiffersWhenAnySettingDiffers) {
    LineSettings const base;
    EXPECT_EQ(base, LineSettings{});
    // Each change moves one field away from its default and leaves the others alone, so a
    // comparison that forgets that field fails here. A field added to LineSettings needs its own
    // entry, or nothing here notices that it is left out of the comparison.
    std::vector<std::function<void(LineSettings&)>> const changes = {
        [](LineSettings& line) { line.baud = 9600; },
        [](LineSettings& line) { line.bytesize = ISerial::SEVEN_BITS; },
        [](LineSettings& line) { line.parity = ISerial::PARITY_ODD; },
        [](LineSettings& line) { line.stopbits = ISerial::STOPBITS_TWO; },
        [](LineSettings& line) { line.flowcontrol = ISerial::FLOWCONTROL_HARDWARE; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        LineSettings changed = base;
        changes[i](changed);
        EXPECT_NE(changed, base) << "change " << i;
        // Asks == as well as !=, so that both operators are held to the same answer.
        EXPECT_FALSE(changed == base) << "change " << i;
    }
}

// Remembers what each setter was asked for; the one named `refused` returns false.
class SettingsPort : public tests::FakeSerial {
public:
    // NoSetter is never passed to take(), so a port built with it refuses nothing.
    enum Setter { Baud, Parity, Bytesize, Stopbits, Flow, NoSetter };

    explicit SettingsPort(Setter refused) : refused_(refused) {}

    bool setBaudrate(unsigned int baud) override {
        // The value is stored before take() decides, so a refused request still shows up in asked.
        asked.baud = baud;
        return take(Baud);
    }
    bool setParity(parity_t parity) override {
        asked.parity = parity;
        return take(Parity);
    }
    bool setBytesize(bytesize_t bytesize) override {
        asked.bytesize = bytesize;
        return take(Bytesize);
    }
    bool setStopbits(stopbits_t stopbits) override {
        asked.stopbits = stopbits;
        return take(Stopbits);
    }
    bool setFlowcontrol(flowcontrol_t flowcontrol) override {
        asked.flowcontrol = flowcontrol;
        return take(Flow);
    }

    // Starts with values that differ in all five fields from the line the test applies, for
    // instance baud 0 against 19200. A setter that is never called leaves its field wrong and the
    // final comparison fails.
    LineSettings asked{0, FIVE_BITS, PARITY_SPACE, STOPBITS_ONE_POINT_FIVE, FLOWCONTROL_SOFTWARE};
    int calls = 0;

private:
    // Counts the call, refused or not, and answers false just for the setter chosen at
    // construction.
    bool take(Setter setter) {
        ++calls;
        return setter != refused_;
    }

    Setter refused_;
};

class ApplyLineSettings : public ::testing::TestWithParam<SettingsPort::Setter> {};

TEST_P(ApplyLineSettings, SetsAllFiveAndTellsWhetherAllTook) {
    LineSettings const line{19200, ISerial::SEVEN_BITS, ISerial::PARITY_EVEN, ISerial::STOPBITS_TWO,
                            ISerial::FLOWCONTROL_HARDWARE};
    SettingsPort port(GetParam());
    bool const taken = applyLineSettings(port, line);
    EXPECT_EQ(taken, GetParam() == SettingsPort::NoSetter);
    // A refused setting keeps none of the others from being asked for.
    EXPECT_EQ(port.calls, 5);
    // Together with the count of five this shows that each setter ran exactly once: all five
    // fields had to change, and there were only five calls to change them.
    EXPECT_EQ(port.asked, line);
}

// One run with nothing refused, then one for each setter refusing alone, so stopping early at a
// refusal is caught wherever it happens.
INSTANTIATE_TEST_SUITE_P(RefusedSetter, ApplyLineSettings,
                         ::testing::Values(SettingsPort::NoSetter, SettingsPort::Baud,
                                           SettingsPort::Parity, SettingsPort::Bytesize,
                                           SettingsPort::Stopbits, SettingsPort::Flow));

}  // namespace
}  // namespace velmora::portlink
