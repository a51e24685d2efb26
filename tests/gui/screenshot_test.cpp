// Saves a picture of the window with each panel at work against its simulated device, as test
// artifacts in <build>/screenshots (the pictures are looked at by people, not compared).

#include <gtest/gtest.h>

#include <QDir>
#include <QPixmap>
#include <QTabWidget>

#include <devsim/BeaconEmulator.h>
#include <gui/BeaconPanel.h>
#include <gui/RemotePanel.h>
#include <gui/RtlsPanel.h>
#include <gui/SimulatedDevices.h>
#include <tandry/TandryRemoteControl.h>

#include "WindowFixture.h"

namespace velmora::testing {
namespace {

class ScreenshotTour : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    }

    void open(gui::SimulatedDevice device) {
        window_->startSimulation(device);
        ASSERT_TRUE(openPath(connection().path()));
    }

    bool done(gui::DevicePanel* panel) {
        return settle() && waitUntil([&] { return panel->lastResult().endsWith(": done"); });
    }

    void save(char const* name) {
        QCoreApplication::processEvents();
        QString const path = QStringLiteral(SCREENSHOT_DIR "/%1.png").arg(name);
        EXPECT_TRUE(window_->grab().save(path)) << path.toStdString();
    }
};

TEST_F(ScreenshotTour, TrackerStreaming) {
    open(gui::SimulatedDevice::RtlsTracker);
    auto* panel = window_->rtlsPanel();
    panel->readConfiguration();
    ASSERT_TRUE(done(panel));
    panel->setDeviceStream(true);
    ASSERT_TRUE(done(panel));
    panel->startReading();
    ASSERT_TRUE(waitUntil([&] { return panel->framesReceived() >= 25; }));
    save("panel_rtls_tracker");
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
    ASSERT_TRUE(waitUntil([&] { return panel->lastResult() == "Read settings: done"; }));
    save("panel_remote_control");
}

TEST_F(ScreenshotTour, FailedOpen) {
    connection().setPath(QStringLiteral("/dev/ttyUSB9"));
    window_->openPort();
    ASSERT_TRUE(waitUntil([&] { return !connection().failureText().isEmpty(); }));
    save("connection_failed_open");
}

}  // namespace
}  // namespace velmora::testing
