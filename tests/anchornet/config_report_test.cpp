// The configuration report: request, reading, completeness, conversions.

#include <chrono>
#include <functional>
#include <stdexcept>

#include <ostream>

#include <gtest/gtest.h>

#include <tests/anchornet/RtlsDeviceFixture.h>

namespace velmora::tests {
namespace {

using namespace std::chrono_literals;
using spdlog::level::debug;
using spdlog::level::err;
using spdlog::level::info;

// The sixteen settings as "key:value" lines, closed by the end line. Tests rely on the positions:
// "CONFIG:END" must stay last, since some drop it with pop_back or insert just before it, and
// another inserts at index 5, right behind "Device Priority:3".
std::vector<std::string> const kWorkedExample = {
    "Device Type:Anchor",
    "Serial ID:0001",
    "VELMORA UWB 3D RTLS Firmware Version:1.0.2",
    "Initiator Mode:Enabled",
    "Device Priority:3",
    "Device Label:A2B",
    "Network ID:00FF",
    "Network Update Time[ms]:100",
    "Auto Anchor Positioning (AAP):Disabled",
    "Anchor Height for AAP [mm]:1500",
    "Tracker Stream Mode:Disabled",
    "Tracker Message Mode:Short",
    "LED Mode:Enabled",
    "Device Position X [mm]:0",
    "Device Position Y [mm]:-2500",
    "Device Position Z [mm]:1200",
    "CONFIG:END",
};

// The terminator also follows the last line, so "CONFIG:END" arrives as a finished line and the
// reading need not wait for more input to see it.
std::string joined(std::vector<std::string> const& lines, std::string const& end = "\n") {
    std::string text;
    for (auto const& line : lines) {
        text += line + end;
    }
    return text;
}

// The worked example with the line of `key` replaced (or dropped when `line` is empty).
std::vector<std::string> exampleWith(std::string const& key, std::string const& line) {
    // The order of the remaining lines is kept. A key that matches no line gives back the plain
    // example without any complaint, so a misspelt key would make a test run on unchanged input.
    std::vector<std::string> lines;
    for (auto const& original : kWorkedExample) {
        // Searching backwards from position 0 can match at the start of the line only. The added
        // colon keeps a key from matching a longer key that begins with the same words.
        if (original.rfind(key + ":", 0) == 0) {
            if (!line.empty()) {
                lines.push_back(line);
            }
        } else {
            lines.push_back(original);
        }
    }
    return lines;
}

// The values follow the key order of paramKeys(), not the line order of the report: the firmware
// version comes before the serial ID here. Label and network ID are read as hexadecimal, so "A2B"
// is 0xA2B (2603) and "00FF" is 255, while priority and update time are decimal.
auto const kWorkedExampleCache = std::make_tuple(
    RtlsDevice::ANCHOR, std::string("1.0.2"), std::string("0001"), true, uint16_t{3},
    uint16_t{0xA2B}, uint16_t{0x00FF}, uint16_t{100}, false, int32_t{1500}, false,
    RtlsDevice::TRACKER_MSG_SHORT, true, int32_t{0}, int32_t{-2500}, int32_t{1200});

class ConfigReportTest : public RtlsDeviceTest {
protected:
    // The port answers the request with `report`.
    void answerWith(std::string const& report) {
        // The report is captured by copy because the port calls this function later, when the
        // device writes. By then the argument, often a temporary from joined(), is gone.
        port->replyTo([report](Bytes const& written) {
            // The whole written block must equal the three request bytes. Any other command gets
            // no bytes back, so a wrong request shows up as a report that never came.
            if (written == Bytes{0x91, 0xDF, 0xE7}) {
                return Bytes(report.begin(), report.end());
            }
            return Bytes{};
        });
    }
    // A report that sets other values than the worked example, so that "unchanged" shows.
    void loadOtherConfig() {
        // Two values are moved away from the worked example: priority 3 becomes 9 and position X 0
        // becomes 77. If a later report that should be rejected were partly applied, it would put
        // 3 or 0 back and a comparison of the cache would fail.
        auto lines = exampleWith("Device Priority", "Device Priority:9");
        lines = [&] {
            std::vector<std::string> out;
            out.reserve(lines.size());
            for (auto const& l : lines) {
                out.push_back(l == "Device Position X [mm]:0" ? "Device Position X [mm]:77" : l);
            }
            return out;
        }();
        answerWith(joined(lines));
        // A fatal assertion in a helper leaves the helper only; the calling test is marked as
        // failed but goes on with its next line.
        ASSERT_TRUE(device->requestConfig());
        // Drops the messages of this first request, so that a test can compare complete lists of
        // what the next one logs.
        log.reset();
    }
};

// The debug count of 17 also shows that the end line is not reported as a value. The cache is
// compared as one tuple, so a value stored under the wrong setting fails as well.
TEST_F(ConfigReportTest, WorkedExampleSetsAllSixteen) {
    answerWith(joined(kWorkedExample));
    EXPECT_TRUE(device->requestConfig());
    EXPECT_EQ(port->written(), (Bytes{0x91, 0xDF, 0xE7}));
    EXPECT_EQ(cacheOf(*device), kWorkedExampleCache);
    EXPECT_EQ(log.texts(debug).size(), 1u + 16u);  // construction + one per value
    EXPECT_TRUE(log.contains(debug, "Value: \"0001\" found for key: \"Serial ID\""));
    EXPECT_EQ(log.texts(info), std::vector<std::string>{"Config received and parsed successfully"});
    EXPECT_TRUE(log.texts(err).empty());
}

// Fifteen of the sixteen values are present and valid, yet none may be taken over. The cached 9
// and 77 would turn into 3 and 0 if values were stored before the report is known to be complete.
TEST_F(ConfigReportTest, MissingKeyChangesNothing) {
    loadOtherConfig();
    auto const before = cacheOf(*device);
    answerWith(joined(exampleWith("Network ID", "")));
    EXPECT_FALSE(device->requestConfig());
    EXPECT_EQ(cacheOf(*device), before);
    EXPECT_EQ(log.texts(err), (std::vector<std::string>{"Did not read all config parameters!",
                                                        "Parsing of device config failed!"}));
}

// The key is found, as the debug line proves, but its value is empty. Completeness therefore
// depends on the values and not just on the keys seen.
TEST_F(ConfigReportTest, EmptyValueCountsAsMissing) {
    answerWith(joined(exampleWith("Serial ID", "Serial ID:")));
    EXPECT_FALSE(device->requestConfig());
    EXPECT_TRUE(log.contains(debug, "Value: \"\" found for key: \"Serial ID\""));
    EXPECT_TRUE(log.contains(err, "Did not read all config parameters!"));
}

// No reply is set up, so the request goes out and nothing comes back. The result is the same pair
// of errors as for a missing key, because an empty report is simply one that lacks its values.
TEST_F(ConfigReportTest, NoAnswerFailsAfterTheTimeOut) {
    EXPECT_FALSE(device->requestConfig());
    EXPECT_EQ(log.texts(err), (std::vector<std::string>{"Did not read all config parameters!",
                                                        "Parsing of device config failed!"}));
}

// With no byte accepted by the port the request itself fails. The single, different error and the
// zero read calls show that the method returns before it tries to read an answer.
TEST_F(ConfigReportTest, FailedRequestReadsNothing) {
    port->limitWrites(0);
    EXPECT_FALSE(device->requestConfig());
    EXPECT_EQ(port->readCalls(), 0);
    EXPECT_EQ(log.texts(err),
              std::vector<std::string>{"Timeout or error while requesting device config!"});
}

TEST_F(ConfigReportTest, LineBeginningWithAColonEndsTheReading) {
    auto lines = kWorkedExample;
    // The stray line lands between "Device Priority:3" and "Device Label:A2B". Five values have
    // been read at that point, and an empty key ends the reading just as the end line would, so
    // the report is incomplete.
    lines.insert(lines.begin() + 5, ":stray");
    answerWith(joined(lines));
    EXPECT_FALSE(device->requestConfig());
    EXPECT_GT(port->pendingInput(), 0u);  // the rest stays in the port
}

TEST_F(ConfigReportTest, UnknownLinesAreSkippedAndRepeatedKeysTakeTheLastValue) {
    auto lines = kWorkedExample;
    // The end line of the first copy must go, or the reading would stop there and never reach the
    // repeated keys. The second copy, appended below, brings its own end line. Priority then
    // arrives as 3 and later 7, the serial ID as 0001 and later 0002.
    lines.pop_back();
    lines.insert(lines.begin(), "12,D1,A01,1520,100,200,300,750,-80,N/A");  // stray stream line
    for (auto const& line : kWorkedExample) {
        if (line.rfind("Device Priority:", 0) == 0) {
            lines.push_back("Device Priority:7");
        } else if (line.rfind("Serial ID:", 0) == 0) {
            lines.push_back("Serial ID:0002");
        } else {
            lines.push_back(line);
        }
    }
    answerWith(joined(lines));
    EXPECT_TRUE(device->requestConfig());
    EXPECT_EQ(device->devicePriority(), 7);
    EXPECT_EQ(device->serialId(), "0002");
}

// Report lines are read 65536 bytes at most at a time: what follows the cut is a line of its own.
TEST_F(ConfigReportTest, OverlongLineIsReadInPiecesOfTheLineLimit) {
    auto lines = kWorkedExample;
    // The filler takes up exactly one piece of 65536 bytes, so "Serial ID:0009" starts the next
    // piece and is recognised as a key. It comes after "Serial ID:0001" and before the end line,
    // so it wins as the later value. Without the cut, the key would begin with the filler and 0001
    // would remain.
    lines.insert(lines.end() - 1, std::string(65536, 'x') + "Serial ID:0009");
    answerWith(joined(lines));
    EXPECT_TRUE(device->requestConfig());
    EXPECT_EQ(device->serialId(), "0009");
    EXPECT_TRUE(log.contains(debug, "Value: \"0009\" found for key: \"Serial ID\""));
}

TEST_F(ConfigReportTest, CrLfReportGivesTheSameCacheAndEndsOnItsEndLine) {
    // A line that follows the report stays unread: the reading ended on "CONFIG:END\r".
    answerWith(joined(kWorkedExample, "\r\n") + "next\r\n");
    port->setReadWait(2s);  // a read past the end line would wait this long
    auto const start = std::chrono::steady_clock::now();
    EXPECT_TRUE(device->requestConfig());
    // The limit lies below the 2 s read wait, so a single read past the end line is enough to fail
    // the test, while ordinary delays still have room.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(cacheOf(*device), kWorkedExampleCache);
    // "next" and its CR LF make six bytes. Fewer would mean that the reading went beyond the end
    // line.
    EXPECT_EQ(port->pendingInput(), 6U);
    EXPECT_TRUE(log.texts(err).empty());
}

TEST_F(ConfigReportTest, OnlyOneCarriageReturnIsRemoved) {
    // With the CR LF added by joined(), the line ends in two carriage returns. One is removed with
    // the line end and the other stays in the value, as does the blank after the colon: text
    // values are not trimmed.
    answerWith(joined(exampleWith("VELMORA UWB 3D RTLS Firmware Version",
                                  "VELMORA UWB 3D RTLS Firmware Version: 1.0.2\r"),
                      "\r\n"));
    EXPECT_TRUE(device->requestConfig());
    EXPECT_EQ(device->firmwareVersion(), " 1.0.2\r");
}

TEST_F(ConfigReportTest, PauseFollowsASuccessfulReport) {
    auto const slow_port = std::make_shared<FakeSerial>();
    // A device of its own is needed to choose the pause of 60 ms. The reply ignores what was
    // written and sends the report for any bytes.
    RtlsDevice slow(slow_port, 60);
    std::string const report = joined(kWorkedExample);
    slow_port->replyTo([&](Bytes const&) { return Bytes(report.begin(), report.end()); });
    auto const start = std::chrono::steady_clock::now();
    EXPECT_TRUE(slow.requestConfig());
    // Only a lower bound is checked, because scheduling can make the pause longer but not shorter.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
}

// --- value conversions --------------------------------------------------------------------------

struct ConversionCase {
    // Used as the test name by the generator below, so it has to be unique within the list and
    // made of letters, digits or underscores.
    char const* name;
    std::string key;
    std::string line;
    // Checks the one converted value through its getter; the other fifteen lines stay as in the
    // worked example.
    std::function<bool(RtlsDevice const&)> holds;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(ConversionCase const& c, std::ostream* os) {
    *os << c.name;
}

class ConversionTest : public ConfigReportTest,
                       public ::testing::WithParamInterface<ConversionCase> {};

// The request must succeed for these lines too: odd text is converted by fixed rules and does not
// make the report fail.
TEST_P(ConversionTest, ValueIsConvertedAsTheReportSays) {
    auto const& c = GetParam();
    answerWith(joined(exampleWith(c.key, c.line)));
    EXPECT_TRUE(device->requestConfig());
    EXPECT_TRUE(c.holds(*device));
}

// The device type is ANCHOR for the exact text "Anchor"; the leading blank is enough to give
// TRACKER. Decimal values are parsed as signed 32-bit numbers and cut to 16 bits, so 65536 becomes
// 0 and -1 becomes 65535. Hexadecimal values keep their low 16 bits, 12345 giving 0x2345, and too
// many digits saturate to all ones, giving 0xFFFF. Hexadecimal text without digits gives 0 instead
// of an exception. A line is split at its first colon, so "1.0:rc" stays whole, and a line without
// a colon serves as both key and value.
INSTANTIATE_TEST_SUITE_P(
    Rules, ConversionTest,
    ::testing::Values(
        ConversionCase{"BlankBeforeAnchor", "Device Type", "Device Type: Anchor",
                       [](RtlsDevice const& d) { return d.deviceType() == RtlsDevice::TRACKER; }},
        ConversionCase{"Tracker", "Device Type", "Device Type:Tracker",
                       [](RtlsDevice const& d) { return d.deviceType() == RtlsDevice::TRACKER; }},
        ConversionCase{"BlankBeforeDecimal", "Device Priority", "Device Priority: 3",
                       [](RtlsDevice const& d) { return d.devicePriority() == 3; }},
        ConversionCase{"PriorityWraps", "Device Priority", "Device Priority:65536",
                       [](RtlsDevice const& d) { return d.devicePriority() == 0; }},
        ConversionCase{"PriorityMinusOne", "Device Priority", "Device Priority:-1",
                       [](RtlsDevice const& d) { return d.devicePriority() == 65535; }},
        ConversionCase{"TrailingTextIgnored", "Network Update Time[ms]",
                       "Network Update Time[ms]:250ms",
                       [](RtlsDevice const& d) { return d.updateTimeMs() == 250; }},
        ConversionCase{"HexPrefix", "Device Label", "Device Label:0x00ff",
                       [](RtlsDevice const& d) { return d.deviceLabel() == 255; }},
        ConversionCase{"HexWithoutDigits", "Network ID", "Network ID:zz",
                       [](RtlsDevice const& d) { return d.networkId() == 0; }},
        ConversionCase{"HexLowSixteenBits", "Network ID", "Network ID:12345",
                       [](RtlsDevice const& d) { return d.networkId() == 0x2345; }},
        ConversionCase{"HexOverflowSaturates", "Device Label", "Device Label:FFFFFFFFFFFFFFFFFFFF",
                       [](RtlsDevice const& d) { return d.deviceLabel() == 0xFFFF; }},
        ConversionCase{"FirmwareKeepsColons", "VELMORA UWB 3D RTLS Firmware Version",
                       "VELMORA UWB 3D RTLS Firmware Version:1.0:rc",
                       [](RtlsDevice const& d) { return d.firmwareVersion() == "1.0:rc"; }},
        ConversionCase{"LineWithoutColonIsItsOwnValue", "Serial ID", "Serial ID",
                       [](RtlsDevice const& d) { return d.serialId() == "Serial ID"; }},
        ConversionCase{"EnabledIsCaseSensitive", "LED Mode", "LED Mode:enabled",
                       [](RtlsDevice const& d) { return !d.ledEnabled(); }},
        ConversionCase{"StreamEnabled", "Tracker Stream Mode", "Tracker Stream Mode:Enabled",
                       [](RtlsDevice const& d) { return d.trackerStreamEnabled(); }},
        ConversionCase{
            "LongMessages", "Tracker Message Mode", "Tracker Message Mode:Long",
            [](RtlsDevice const& d) { return d.trackerMsgMode() == RtlsDevice::TRACKER_MSG_LONG; }},
        ConversionCase{"OtherMessageText", "Tracker Message Mode", "Tracker Message Mode:long",
                       [](RtlsDevice const& d) {
                           // The comparison is case-sensitive: "long" is not "Long", and other
                           // text selects short messages instead of failing the request.
                           return d.trackerMsgMode() == RtlsDevice::TRACKER_MSG_SHORT;
                       }},
        ConversionCase{"LowestInt32", "Device Position X [mm]",
                       "Device Position X [mm]:-2147483648",
                       [](RtlsDevice const& d) { return d.positionXMm() == INT32_MIN; }}),
    [](auto const& info) { return std::string(info.param.name); });

// A value that cannot be converted throws, and no cached value changes (not even those converted
// before it).
struct ThrowingCase {
    char const* name;
    std::string key;
    std::string line;
    // Selects the expected exception: true for a number outside the 32-bit range, false for text
    // without a leading number.
    bool out_of_range;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(ThrowingCase const& c, std::ostream* os) {
    *os << c.name;
}

class ThrowingReportTest : public ConfigReportTest,
                           public ::testing::WithParamInterface<ThrowingCase> {};

TEST_P(ThrowingReportTest, ExceptionReachesTheCallerAndNothingChanges) {
    auto const& c = GetParam();
    // The cache must differ from the example first, otherwise good values taken over from the bad
    // report would go unnoticed.
    loadOtherConfig();
    auto const before = cacheOf(*device);
    answerWith(joined(exampleWith(c.key, c.line)));
    if (c.out_of_range) {
        // Neither of the two exception types derives from the other, so a case cannot pass with
        // the wrong one.
        EXPECT_THROW(device->requestConfig(), std::out_of_range);
    } else {
        EXPECT_THROW(device->requestConfig(), std::invalid_argument);
    }
    EXPECT_EQ(cacheOf(*device), before);
    // The exception leaves requestConfig before either the success message or the failure messages
    // are logged, so a caller cannot rely on the log to notice this outcome.
    EXPECT_TRUE(log.texts(info).empty());
    EXPECT_TRUE(log.texts(err).empty());
}

// 2147483648 is one more than the largest signed 32-bit value. The priority case marks the limit
// of the wrapping shown above: 65536 still fits 32 bits and wraps to 0, while 99999999999 does not
// fit and throws.
INSTANTIATE_TEST_SUITE_P(
    BadValues, ThrowingReportTest,
    ::testing::Values(ThrowingCase{"HeightWithoutDigits", "Anchor Height for AAP [mm]",
                                   "Anchor Height for AAP [mm]:abc", false},
                      ThrowingCase{"PositionZTooLarge", "Device Position Z [mm]",
                                   "Device Position Z [mm]:2147483648", true},
                      ThrowingCase{"PriorityOutsideInt32", "Device Priority",
                                   "Device Priority:99999999999", true},
                      ThrowingCase{"UpdateTimeText", "Network Update Time[ms]",
                                   "Network Update Time[ms]:fast", false}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(ConfigReportTest, ConvertersCarryTheStandardMessage) {
    try {
        device->parseDecInt32("abc");
        // Reached if nothing was thrown; without it the test would pass silently.
        FAIL();
    } catch (std::invalid_argument const& e) {
        // The text comes from the standard library and not from the device: "stoi" alone is what
        // libstdc++ reports, and other libraries word it differently.
        EXPECT_STREQ(e.what(), "stoi");
    }
    // One below the lowest 32-bit value. The range check comes before the cut to 16 bits, so this
    // throws where -1 would wrap to 65535.
    EXPECT_THROW(device->parseDecUint16("-2147483649"), std::out_of_range);
}

TEST_F(ConfigReportTest, MapWithoutAKeyThrowsOutOfRange) {
    // Called directly, a map with missing keys ends in an exception, whereas the same gap in a
    // report makes requestConfig return false. The firmware version keeps its empty starting
    // value.
    EXPECT_THROW(device->updateConfigFromMap({{"Device Type", "Anchor"}}), std::out_of_range);
    EXPECT_EQ(device->firmwareVersion(), "");
}

}  // namespace
}  // namespace velmora::tests
