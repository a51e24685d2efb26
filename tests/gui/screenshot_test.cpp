// Saves a picture of the window with each panel at work against its simulated device, as test
// artifacts in <build>/screenshots (the pictures are looked at by people, not compared).

#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDir>
#include <QPixmap>
#include <QTabWidget>

#include <devsim/BeaconEmulator.h>
#include <gui/BeaconPanel.h>
#include <gui/RemotePanel.h>
#include <gui/RtlsPanel.h>
#include <gui/SimulatedDevices.h>
#include <tandry/TandryRemoteControl.h>

#include <tests/gui/WindowFixture.h>

namespace velmora::tests {
namespace {

// Brings the window into the states worth a picture and grabs each one to a PNG file. Except for
// the failed open, a test opens a simulated device, waits for its operations to finish, lets
// frames or positions come in where the panel reads them, and then saves. The waits go by the
// panels' own counters and result texts, so a picture shows a known state however slow the machine
// is. A reading that was started is stopped, and its end awaited, before the test finishes. Window
// sizes and box widths are the only things about the layout that are checked.
class ScreenshotTour : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        // Saving a picture does not create directories. mkpath also succeeds when the directory is
        // already there, so it can run before each test.
        QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    }

    void open(gui::SimulatedDevice device) {
        window_->startSimulation(device);
        // The path is read only now, after the simulation was started, and a failed ASSERT_TRUE
        // ends this helper, not the calling test.
        ASSERT_TRUE(openPath(connection().path()));
    }

    bool done(gui::DevicePanel* panel) {
        // Only the ending is compared, so this serves operations of different names, such as "Read
        // configuration: done". An operation that fails never gets this ending, and the wait then
        // returns false.
        return settle() && waitUntil([&] { return panel->lastResult().endsWith(": done"); });
    }

    void save(char const* name) {
        // Lets pending layout and show events run first, so the grab has the window's present
        // state.
        QCoreApplication::processEvents();
        QString const path = QStringLiteral(SCREENSHOT_DIR "/%1.png").arg(name);
        // EXPECT and not ASSERT, so a picture that cannot be written does not keep the test from
        // stopping its reading.
        EXPECT_TRUE(window_->grab().save(path)) << path.toStdString();
    }
};

TEST_F(ScreenshotTour, TrackerStreaming) {
    open(gui::SimulatedDevice::RtlsTracker);
    auto* panel = window_->rtlsPanel();
    panel->readConfiguration();
    ASSERT_TRUE(done(panel));
    // Each step waits for the one before: the configuration is read, then the device's stream is
    // switched on, and only then does the panel start reading.
    panel->setDeviceStream(true);
    ASSERT_TRUE(done(panel));
    panel->startReading();
    // 2.5 s of frames at 10 Hz; room for a busy machine.
    ASSERT_TRUE(waitUntil([&] { return panel->framesReceived() >= 25; }, std::chrono::seconds(15)));
    save("panel_rtls_tracker");
    panel->stopReading();
    // The stop is a request; the test must not end while the panel still reads.
    ASSERT_TRUE(waitUntil([&] { return !panel->reading(); }));
}

// The tracker window streaming at 1024x700 and at 1920x1080, split as a first start on a screen of
// that size splits it.
TEST_F(ScreenshotTour, TrackerStreamingOnSmallAndLargeScreens) {
    open(gui::SimulatedDevice::RtlsTracker);
    auto* panel = window_->rtlsPanel();
    panel->readConfiguration();
    ASSERT_TRUE(done(panel));
    panel->setDeviceStream(true);
    ASSERT_TRUE(done(panel));
    panel->startReading();
    ASSERT_TRUE(waitUntil([&] { return panel->framesReceived() >= 25; }, std::chrono::seconds(15)));
    for (QSize const size : {QSize(1024, 700), QSize(1920, 1080)}) {
        window_->fitToScreen(QRect(QPoint(0, 0), size));
        // fitToScreen gives the split but may leave the window smaller than the screen, so the
        // exact size is set afterwards.
        window_->resize(size);
        // Counted after the resize, so the five frames awaited are new ones: from 40 the wait goes
        // on to 45.
        long const frames = panel->framesReceived();
        ASSERT_TRUE(waitUntil([&] { return panel->framesReceived() >= frames + 5; },
                              std::chrono::seconds(5)));
        // A minimum size larger than the one asked for would keep the window from shrinking, and
        // shows up here.
        EXPECT_EQ(window_->size(), size);
        // The byte array behind constData() is a temporary that lives until the call ends, which
        // is long enough for save().
        save(QStringLiteral("tracker_streaming_%1x%2")
                 .arg(size.width())
                 .arg(size.height())
                 .toUtf8()
                 .constData());
    }
    panel->stopReading();
    ASSERT_TRUE(waitUntil([&] { return !panel->reading(); }));
}

TEST_F(ScreenshotTour, AnchorConfiguration) {
    open(gui::SimulatedDevice::RtlsAnchor);
    auto* panel = window_->rtlsPanel();
    panel->readConfiguration();
    ASSERT_TRUE(done(panel));
    save("panel_rtls_anchor");
}

TEST_F(ScreenshotTour, MasterBeaconReading) {
    open(gui::SimulatedDevice::MasterBeacon);
    auto* panel = window_->beaconPanel();
    panel->readInformation();
    ASSERT_TRUE(settle());
    ASSERT_TRUE(waitUntil([&] { return panel->lastResult() == "Read information: done"; }));
    panel->startReading();
    ASSERT_TRUE(waitUntil([&] { return panel->positionsRead() >= 20; }));
    save("panel_master_beacon");
    panel->stopReading();
    ASSERT_TRUE(waitUntil([&] { return !panel->reading(); }));
}

TEST_F(ScreenshotTour, RemoteControl) {
    open(gui::SimulatedDevice::RemoteControl);
    auto* panel = window_->remotePanel();
    panel->setButtonMode(TandryRemoteControl::TOGGLE);
    panel->readBack();
    ASSERT_TRUE(settle());
    // The operation is named in full, so a result left by setting the button mode cannot pass for
    // that of the read.
    ASSERT_TRUE(waitUntil([&] { return panel->lastResult() == "Read settings: done"; }));
    save("panel_remote_control");
}

// The window at its default size and on a small screen: each panel is saved, and at the small size
// no spin box or combo box is narrower than its text needs.
TEST_F(ScreenshotTour, SmallScreenAndDefaultSize) {
    open(gui::SimulatedDevice::RtlsTracker);
    auto* panel = window_->rtlsPanel();
    panel->readConfiguration();
    ASSERT_TRUE(done(panel));
    // Taken before the first resize, while the window still has the size it opened with.
    QSize const default_size = window_->size();
    struct Size {
        char const* name;
        QSize size;
        bool check_widths;
    };
    for (auto const& [name, size, check_widths] :
         {Size{"default", default_size, false}, Size{"1024x700", QSize(1024, 700), true}}) {
        // One resize serves all the tabs, and the names come out as "window_1024x700_tab0" and so
        // on.
        window_->resize(size);
        for (int tab = 0; tab < window_->panels()->count(); ++tab) {
            window_->panels()->setCurrentIndex(tab);
            QCoreApplication::processEvents();
            save(QStringLiteral("window_%1_tab%2").arg(name).arg(tab).toUtf8().constData());
            if (!check_widths) {
                continue;
            }
            // Checked for each tab, because a page that needs more room could push the window
            // beyond the size set above.
            EXPECT_LE(window_->width(), 1024);
            EXPECT_LE(window_->height(), 700);
            for (auto* box : window_->findChildren<QAbstractSpinBox*>()) {
                // The search also finds boxes on the other tabs; those are not laid out for show,
                // so their widths say nothing.
                if (box->isVisibleTo(window_.get())) {
                    EXPECT_GE(box->width(), box->sizeHint().width())
                        << name << " tab " << tab << ": " << box->objectName().toStdString();
                }
            }
            for (auto* box : window_->findChildren<QComboBox*>()) {
                if (box->isVisibleTo(window_.get())) {
                    // A combo box is held to its minimum hint, a spin box above to its full size
                    // hint.
                    EXPECT_GE(box->width(), box->minimumSizeHint().width())
                        << name << " tab " << tab << ": " << box->objectName().toStdString();
                }
            }
        }
    }
}

TEST_F(ScreenshotTour, FailedOpen) {
    connection().setPath(QStringLiteral("/dev/ttyUSB9"));
    window_->openPort();
    // The failure is reported some time after openPort() returns, so its text is awaited before
    // the picture is taken.
    ASSERT_TRUE(waitUntil([&] { return !connection().failureText().isEmpty(); }));
    save("connection_failed_open");
}

}  // namespace
}  // namespace velmora::tests
