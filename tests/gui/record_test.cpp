// The console's Record button: a capture of what the panels did, the file name and byte count
// shown while it runs, and a clear message when the file cannot be made.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <QCoreApplication>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>

#include <gui/RecordControl.h>
#include <gui/RtlsPanel.h>
#include <portlink/Capture.h>

#include <tests/gui/WindowFixture.h>

namespace velmora::tests {
namespace {

using RecordTest = WindowFixture;

// Drives the record control through a session against a simulated tracker, then through a start
// that fails. The capture is started before the port is opened, so the opening itself becomes the
// first record and the configuration read supplies what follows. The status text is checked at
// each stage, and the finished file is parsed back to see what it holds.
TEST_F(RecordTest, RecordsTheSessionShowingFileAndByteCount) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString const path = dir.filePath("console.capture");
    auto* record = window_->recordControl();
    auto* button = record->findChild<QPushButton*>(QStringLiteral("recordButton"));
    auto const buttonPlace = [&] {
        QCoreApplication::processEvents();
        // The top right corner in window coordinates: it moves when the button is shifted and also
        // when only its width changes.
        return button->mapTo(window_.get(), QPoint(button->width(), 0));
    };
    QPoint const before = buttonPlace();
    window_->startSimulation(gui::SimulatedDevice::RtlsTracker);
    ASSERT_TRUE(record->startRecording(path));
    EXPECT_EQ(record->statusText(), "Recording to console.capture: 0 bytes");
    EXPECT_EQ(buttonPlace(), before) << "the button stays under the pointer once its text shows";
    ASSERT_TRUE(openPath(connection().path()));

    window_->rtlsPanel()->readConfiguration();
    ASSERT_TRUE(settle());
    ASSERT_TRUE(waitUntil([&] { return window_->rtlsPanel()->configurationKnown(); }));
    // The colon in ": 0 bytes" matters: a count such as ": 10 bytes" also ends in "0 bytes" but
    // must pass.
    EXPECT_TRUE(waitUntil([&] {
        return record->statusText().contains("bytes") &&
               !record->statusText().endsWith(": 0 bytes");
    }));
    record->stopRecording();
    EXPECT_TRUE(record->statusText().startsWith("Recorded ")) << record->statusText().toStdString();
    EXPECT_TRUE(record->statusText().endsWith(" bytes to console.capture"));

    auto const parsed = portlink::readCaptureFile(path.toStdString());
    ASSERT_TRUE(parsed.capture) << parsed.error.describe();
    // Stops the test on a short capture, because the lines below index the records.
    ASSERT_GE(parsed.capture->records.size(), 3u);
    EXPECT_EQ(parsed.capture->records[0].kind, portlink::CaptureKind::Opened);
    EXPECT_EQ(parsed.capture->records[1].kind, portlink::CaptureKind::HostSent);
    EXPECT_EQ(parsed.capture->records[1].bytes, (portlink::CaptureBytes{0x91, 0xDF, 0xE7}));
}

TEST_F(RecordTest, AFileThatCannotBeMadeIsShown) {
    auto* record = window_->recordControl();
    EXPECT_FALSE(record->startRecording("/nonexistent-dir/x.capture"));
    EXPECT_FALSE(record->recording());
    // The message names the file alone, without its directory.
    EXPECT_TRUE(record->statusText().startsWith("Cannot record to x.capture: "))
        << record->statusText().toStdString();
}

}  // namespace
}  // namespace velmora::tests
