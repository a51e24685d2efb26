// The serial monitor: received bytes shown as text and as hexadecimal rows, kept within a bound,
// paused and followed; and a picture of its tab.

#include <gtest/gtest.h>

#include <QDir>
#include <QTabWidget>

#include <gui/RtlsPanel.h>
#include <gui/SerialMonitor.h>
#include <gui/SimulatedDevices.h>

#include <tests/gui/WindowFixture.h>

namespace velmora::tests {
namespace {

// Checks the serial monitor from the inside out: the functions that turn bytes into text and
// hexadecimal rows, the bounded store of received bytes, and the tab itself in a window fed by a
// simulated anchor. The table gives the same bytes to both forms. The window tests all begin with
// one helper that makes a known report arrive; they then switch the form, pause, hide the tab or
// take pictures, and compare the shown text with what was received.
struct ShownCase {
    char const* name;
    std::string bytes;
    // Stream position of the first byte; only the hexadecimal form shows it.
    uint64_t offset;
    QString text;
    QString hex;
};

class MonitorForms : public ::testing::TestWithParam<ShownCase> {};

TEST_P(MonitorForms, TextAndHexadecimal) {
    auto const& c = GetParam();
    EXPECT_EQ(gui::monitorText(c.bytes), c.text);
    EXPECT_EQ(gui::hexRows(c.bytes, c.offset), c.hex);
}

// A short row is padded so that its text column stays in line: each absent byte takes three
// columns, so the two bytes of the last row are followed by 14 * 3 + 2 = 44 spaces. The explicit
// length 4 keeps the bytes after the zero, and the split literal keeps "a" from being read as part
// of the \xff escape. Unprintable bytes are middle dots in the text but plain dots in the rows.
INSTANTIATE_TEST_SUITE_P(
    Bytes, MonitorForms,
    ::testing::Values(
        ShownCase{"Empty", "", 0, "", ""},
        ShownCase{"LineEndsKeptCarriageReturnDropped", "OK\r\nA\tB\n", 0, "OK\nA\tB\n",
                  "00000000  4f 4b 0d 0a 41 09 42 0a"
                  "                          |OK..A.B.|"},
        ShownCase{"ControlAndHighBytesAsDots",
                  std::string("\x02\x00\xff"
                              "a",
                              4),
                  0x20, QString::fromUtf8("\u00b7\u00b7\u00b7a"),
                  "00000020  02 00 ff 61"
                  "                                      |...a|"},
        ShownCase{"SixteenBytesARow", "0123456789abcdefXY", 0, "0123456789abcdefXY",
                  "00000000  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  |0123456789abcdef|\n"
                  "00000010  58 59"
                  "                                            |XY|"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(ReceivedBytes, KeepsTheNewestBytesWithTheirOffsets) {
    gui::ReceivedBytes kept(8);
    std::string const stream = "abcdefghijklmnopqrstuvwxyz";
    for (char const c : stream) {
        // Appended one at a time, so the store has to drop old bytes again and again.
        kept.append(reinterpret_cast<uint8_t const*>(&c), 1);
    }
    // The end counts everything ever appended, 26 here, and not what is still kept.
    EXPECT_EQ(kept.end(), stream.size());
    auto const [first, bytes] = kept.since(0);
    EXPECT_GE(bytes.size(), 8u);
    // The store may hold up to twice its limit, so the test accepts a range and takes the start
    // from what since() returns.
    EXPECT_LE(bytes.size(), 16u);
    EXPECT_EQ(first + bytes.size(), stream.size());
    EXPECT_EQ(bytes, stream.substr(first));
    EXPECT_EQ(kept.since(24), std::make_pair(uint64_t{24}, std::string("yz")));
    // A position past the end is brought back to the end, 26, with no bytes.
    EXPECT_EQ(kept.since(99), std::make_pair(uint64_t{26}, std::string()));
    kept.clear();
    // Clearing drops the bytes but not the count, so later offsets carry on from 26.
    EXPECT_EQ(kept.end(), stream.size());
    EXPECT_EQ(kept.since(0).second, "");
}

class SerialMonitorTest : public WindowFixture {
protected:
    gui::SerialMonitor& monitor() { return *window_->serialMonitor(); }

    // Opens the simulated anchor and reads its configuration: a known report arrives, and the
    // monitor's tab is shown.
    void readAnchorsReport() {
        window_->startSimulation(gui::SimulatedDevice::RtlsAnchor);
        ASSERT_TRUE(openPath(connection().path()));
        window_->panels()->setCurrentWidget(&monitor());
        auto* panel = window_->rtlsPanel();
        panel->readConfiguration();
        ASSERT_TRUE(waitUntil([&] { return panel->lastResult() == "Read configuration: done"; }));
    }
};

TEST_F(SerialMonitorTest, ShowsTheReceivedReportAsTextAndAsHexadecimal) {
    readAnchorsReport();
    // The read can be done before the monitor has drawn its last bytes, so the closing line is
    // awaited.
    ASSERT_TRUE(waitUntil([&] { return monitor().shownText().contains("CONFIG:END"); }))
        << monitor().shownText().toStdString();
    QString const text = monitor().shownText();
    EXPECT_TRUE(text.contains("Device Type:Anchor\n")) << text.toStdString();
    EXPECT_FALSE(text.contains('\r'));

    monitor().setHexadecimal(true);
    QString const hex = monitor().shownText();
    // Offset zero at the top means that nothing of the report was dropped.
    EXPECT_TRUE(hex.startsWith("00000000  ")) << hex.toStdString();
    // "CONFIG:END" and its line end close what was received.
    QString const last_row = hex.section('\n', -1);
    EXPECT_TRUE(last_row.contains("45 4e 44 0a")) << last_row.toStdString();
    EXPECT_TRUE(last_row.endsWith("END.|")) << last_row.toStdString();
    // Rows are the bytes divided by 16, rounded up, and no line break follows the last one: 33
    // bytes make (33 + 15) / 16 = 3 rows with two breaks.
    EXPECT_EQ(hex.count('\n') + 1, static_cast<int>((monitor().receivedBytes() + 15) / 16));
}

TEST_F(SerialMonitorTest, PausedTheViewStaysAndFollowingItCatchesUp) {
    readAnchorsReport();
    ASSERT_TRUE(waitUntil([&] { return monitor().shownText().contains("CONFIG:END"); }));
    // Both forms run in the same window, so the second round starts with the bytes of the first
    // already there.
    for (bool const hex : {false, true}) {
        monitor().setHexadecimal(hex);
        monitor().setPaused(true);
        QString const frozen = monitor().shownText();
        uint64_t const before = monitor().receivedBytes();
        auto* panel = window_->rtlsPanel();
        panel->readConfiguration();
        ASSERT_TRUE(waitUntil([&] { return panel->lastResult() == "Read configuration: done"; }));
        // Without new bytes, an unchanged view would prove nothing about the pause.
        ASSERT_GT(monitor().receivedBytes(), before);
        // Asks for a redraw outright, so the view stays because it is paused and not because no
        // update was due.
        monitor().refresh();
        EXPECT_EQ(monitor().shownText(), frozen);

        monitor().setPaused(false);
        // Following again, the view is what a fresh one shows of the same bytes.
        QString const followed = monitor().shownText();
        // Going to the other form and back gives the fresh view; followed has to be taken before
        // this, or the view would be compared with itself.
        monitor().setHexadecimal(!hex);
        monitor().setHexadecimal(hex);
        EXPECT_EQ(followed, monitor().shownText());
        EXPECT_GT(followed.size(), frozen.size());
    }
}

TEST_F(SerialMonitorTest, BytesReceivedWhileHiddenAreShownWhenTheTabIs) {
    readAnchorsReport();
    window_->panels()->setCurrentWidget(window_->rtlsPanel());
    ASSERT_TRUE(waitUntil([&] { return !monitor().isVisible(); }));
    QString const before = monitor().shownText();
    uint64_t const received = monitor().receivedBytes();
    window_->rtlsPanel()->readConfiguration();
    // The same report comes a second time, so twice the first count means that it has arrived
    // whole.
    ASSERT_TRUE(waitUntil([&] { return monitor().receivedBytes() >= 2 * received; }));
    window_->panels()->setCurrentWidget(&monitor());
    // Exactly two: one would mean that the hidden bytes were missed, three that some were shown
    // twice.
    EXPECT_EQ(monitor().shownText().count("CONFIG:END"), 2) << monitor().shownText().toStdString();
    EXPECT_TRUE(monitor().shownText().startsWith(before));
}

TEST_F(SerialMonitorTest, PictureOfTheMonitorTab) {
    readAnchorsReport();
    ASSERT_TRUE(waitUntil([&] { return monitor().shownText().contains("CONFIG:END"); }));
    // This fixture does not prepare the directory, so the test makes it itself and does not depend
    // on the screenshot tests having run.
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    QCoreApplication::processEvents();
    EXPECT_TRUE(window_->grab().save(QStringLiteral(SCREENSHOT_DIR "/serial_monitor_text.png")));
    monitor().setHexadecimal(true);
    // The new form has to be laid out before the second grab.
    QCoreApplication::processEvents();
    EXPECT_TRUE(window_->grab().save(QStringLiteral(SCREENSHOT_DIR "/serial_monitor_hex.png")));
}

}  // namespace
}  // namespace velmora::tests
