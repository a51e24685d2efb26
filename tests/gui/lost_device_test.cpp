// The window in the field: a device lost under the open port (noticed, readers stopped, Reconnect
// offered, automatic reconnect), a device another opener holds, a path that is no device.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <devsim/RtlsEmulator.h>
#include <gui/RtlsPanel.h>
#include <portlink/Serial.h>

#include <tests/gui/WindowFixture.h>

namespace fs = std::filesystem;

namespace velmora::tests {
namespace {

class FieldTest : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        std::string pattern = (fs::temp_directory_path() / "console-field-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        link_ = (dir_ / "tracker").string();
    }
    void TearDown() override {
        WindowFixture::TearDown();
        tracker_.reset();
        fs::remove_all(dir_);
    }

    // A tracker emulator reached through the link, started anew on each call.
    void startTracker() {
        tracker_.reset();
        tracker_ = std::make_unique<devsim::RtlsEmulator>(devsim::RtlsEmulator::Role::Tracker);
        ASSERT_TRUE(tracker_->makeLink(link_));
        tracker_->start();
    }

    QString status() const { return window_->findChild<QLabel*>("portStatus")->text(); }
    QPushButton* openButton() const { return window_->findChild<QPushButton*>("openButton"); }
    bool lostShown() const { return window_->findChild<QLabel*>("deviceLost")->isVisible(); }

    // Reads the configuration, switches the device's stream on and reads it; true once frames
    // come.
    bool readStream() {
        auto* rtls = window_->rtlsPanel();
        rtls->readConfiguration();
        if (!settle() || !rtls->configurationKnown()) {
            return false;
        }
        rtls->setDeviceStream(true);
        if (!settle()) {
            return false;
        }
        rtls->startReading();
        return waitUntil([&] { return rtls->framesReceived() > 0; });
    }

    fs::path dir_;
    std::string link_;
    std::unique_ptr<devsim::RtlsEmulator> tracker_;
};

TEST_F(FieldTest, LostDeviceStopsTheReaderAndOffersReconnect) {
    startTracker();
    ASSERT_TRUE(openPath(QString::fromStdString(link_)));
    ASSERT_TRUE(readStream());

    tracker_->hangUp();
    ASSERT_TRUE(waitUntil([&] { return window_->deviceLost() && settle(); }));
    EXPECT_TRUE(waitUntil([&] { return !window_->windowPort()->isOpen(); }));
    EXPECT_FALSE(port_->isOpen());
    EXPECT_TRUE(status().startsWith("Device lost")) << status().toStdString();
    EXPECT_TRUE(lostShown());
    EXPECT_EQ(openButton()->text(), "Reconnect");
    EXPECT_TRUE(openButton()->isEnabled());
    EXPECT_FALSE(window_->rtlsPanel()->reading());
    EXPECT_EQ(window_->windowPort()->reader(), nullptr);
    // The last position stays on show, greyed with its age, until a device is opened.
    EXPECT_TRUE(waitUntil([&] { return window_->rtlsPanel()->valuesStale(); }));
    EXPECT_NE(window_->rtlsPanel()->positionShown(), "-");

    // The device is back at the same path: Reconnect opens it again.
    startTracker();
    openButton()->click();
    ASSERT_TRUE(waitUntil([&] { return window_->windowPort()->isOpen(); }));
    EXPECT_FALSE(window_->deviceLost());
    EXPECT_FALSE(lostShown());
    EXPECT_EQ(window_->rtlsPanel()->positionShown(), "-");
    EXPECT_FALSE(window_->rtlsPanel()->valuesStale());
    EXPECT_TRUE(readStream());
}

TEST_F(FieldTest, AutomaticReconnectOpensTheDeviceWhenItIsBack) {
    startTracker();
    connection().setAutoReconnect(true);
    ASSERT_TRUE(openPath(QString::fromStdString(link_)));
    // Idle: the path leading to another node (an adapter plugged anew) tells the loss.
    startTracker();
    ASSERT_TRUE(
        waitUntil([&] { return window_->deviceLost() && !window_->windowPort()->isOpen(); }));
    // The new device is there already: the next attempt, within a second, opens it.
    ASSERT_TRUE(
        waitUntil([&] { return window_->windowPort()->isOpen(); }, std::chrono::seconds(5)));
    EXPECT_FALSE(window_->deviceLost());
    EXPECT_TRUE(readStream());
}

// A tracker read when it went away is read again when it is back, with one log line for each.
TEST_F(FieldTest, AReconnectReadsTheDeviceAgainAsBefore) {
    // The pane may hold lines of earlier windows of this process: count from here.
    auto const count = [this](QString const& text) {
        return window_->logPane()->shownText().count(text);
    };
    int const lost_before = count(QStringLiteral("Device lost: "));
    int const back_before = count(QStringLiteral("Device back: "));
    startTracker();
    connection().setAutoReconnect(true);
    ASSERT_TRUE(openPath(QString::fromStdString(link_)));
    ASSERT_TRUE(readStream());

    tracker_->hangUp();
    ASSERT_TRUE(waitUntil([&] { return window_->deviceLost(); }));
    // Away for a few reopen attempts, then a device that starts with its stream off.
    ASSERT_TRUE(waitUntil([&] { return !window_->windowPort()->isOpen(); }));
    tracker_.reset();
    QTest::qWait(1200);  // one reopen attempt, failing
    startTracker();

    auto* rtls = window_->rtlsPanel();
    ASSERT_TRUE(
        waitUntil([&] { return window_->windowPort()->isOpen(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(waitUntil([&] { return rtls->reading() && rtls->framesReceived() > 0; },
                          std::chrono::seconds(5)))
        << rtls->lastResult().toStdString();
    EXPECT_EQ(count(QStringLiteral("Device lost: ")) - lost_before, 1);
    EXPECT_EQ(count(QStringLiteral("Device back: ")) - back_before, 1);
}

TEST_F(FieldTest, BusyDeviceNamesItsHolder) {
    startTracker();
    portlink::Serial other(link_);
    ASSERT_TRUE(other.open());
    EXPECT_FALSE(openPath(QString::fromStdString(link_)));
    QString const message = connection().failureText();
    EXPECT_TRUE(message.contains(QStringLiteral("busy (used by "))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("pid %1").arg(::getpid())))
        << message.toStdString();
    other.close();
    EXPECT_TRUE(openPath(QString::fromStdString(link_)));
}

TEST_F(FieldTest, RegularFileIsRefusedAndUntouched) {
    std::string const notes = (dir_ / "notes.txt").string();
    std::ofstream(notes) << "calibration notes\n";
    EXPECT_FALSE(openPath(QString::fromStdString(notes)));
    EXPECT_TRUE(connection().failureText().contains(QStringLiteral("not a serial device")))
        << connection().failureText().toStdString();
    EXPECT_EQ(fs::file_size(notes), 18u);
    EXPECT_FALSE(port_->isOpen());
}

}  // namespace
}  // namespace velmora::tests
