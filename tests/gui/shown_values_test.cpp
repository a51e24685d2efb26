// What the panels show is what the devices said: nothing before a read, nothing of an earlier
// device after a failed read or a closed port; a tracker stream's gaps are gaps, not invalid
// frames, and the log says once where a gap starts and once where it ends.

#include <gtest/gtest.h>

#include <chrono>

#include <QComboBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>

#include <devsim/BeaconEmulator.h>
#include <devsim/RemoteEmulator.h>
#include <devsim/RtlsEmulator.h>
#include <gui/BeaconPanel.h>
#include <gui/RemotePanel.h>
#include <gui/RtlsPanel.h>
#include <gui/SimulatedDevices.h>

#include <tests/gui/WindowFixture.h>

namespace velmora::tests {
namespace {

using gui::SimulatedDevice;
using namespace std::chrono_literals;

class ShownValuesTest : public WindowFixture {
protected:
    void openSimulated(SimulatedDevice device) {
        window_->startSimulation(device);
        ASSERT_TRUE(openPath(connection().path())) << connection().failureText().toStdString();
    }

    // Waits for the panel's last operation; true when it succeeded.
    bool finished(gui::DevicePanel* panel) {
        EXPECT_TRUE(settle());
        return waitUntil([&] { return !panel->lastResult().endsWith("running..."); }) &&
               panel->lastResult().endsWith(": done");
    }

    // Every setting of the tracker panel reads "not read".
    bool noSettingShown() {
        for (int param = 0; param < static_cast<int>(anchornet::kRtlsSettings.size()); ++param) {
            if (rtls()->shownSetting(static_cast<RtlsDevice::device_params>(param)) != "not read") {
                return false;
            }
        }
        return true;
    }

    QSpinBox* spinBox(char const* name) { return window_->findChild<QSpinBox*>(name); }
    gui::RtlsPanel* rtls() { return window_->rtlsPanel(); }

    // Starts the simulated tracker's stream and reads it until a few frames came in.
    void streamTracker() {
        openSimulated(SimulatedDevice::RtlsTracker);
        rtls()->readConfiguration();
        ASSERT_TRUE(finished(rtls())) << rtls()->lastResult().toStdString();
        rtls()->setDeviceStream(true);
        ASSERT_TRUE(finished(rtls())) << rtls()->lastResult().toStdString();
        rtls()->startReading();
        ASSERT_TRUE(waitUntil([&] { return rtls()->framesReceived() >= 3; }));
    }
};

TEST_F(ShownValuesTest, TrackerSettingsComeOnlyFromASuccessfulRead) {
    // Before anything was read: no value, no preselected device type, empty editors.
    EXPECT_TRUE(noSettingShown());
    EXPECT_EQ(window_->findChild<QComboBox*>("rtlsTypeEdit")->currentIndex(), -1);
    EXPECT_EQ(spinBox("rtlsLabelEdit")->text().trimmed(), "");

    openSimulated(SimulatedDevice::RtlsTracker);
    rtls()->readConfiguration();
    ASSERT_TRUE(finished(rtls())) << rtls()->lastResult().toStdString();
    EXPECT_EQ(rtls()->shownSetting(RtlsDevice::DEVICE_LABEL), "0xb01");
    EXPECT_EQ(spinBox("rtlsLabelEdit")->text(), "0xb01");

    // The device stops answering: the failed read leaves nothing of the earlier answer on show.
    window_->simulatedDevices()->rtls(SimulatedDevice::RtlsTracker)->setSilent(true);
    rtls()->readConfiguration();
    EXPECT_FALSE(finished(rtls()));
    EXPECT_TRUE(rtls()->lastResult().contains("failed")) << rtls()->lastResult().toStdString();
    EXPECT_FALSE(rtls()->configurationKnown());
    EXPECT_TRUE(noSettingShown());
    EXPECT_EQ(spinBox("rtlsLabelEdit")->text().trimmed(), "");
    EXPECT_FALSE(window_->findChild<QPushButton*>("rtlsReadButton")->isEnabled());
    // The driver's lines about the failed read say which port they are about.
    EXPECT_TRUE(waitUntil([&] {
        return window_->logPane()->shownText().contains(connection().path() + " [RtlsDevice]");
    }));

    // A successful read again, then a closed port: the next device may be another one.
    window_->simulatedDevices()->rtls(SimulatedDevice::RtlsTracker)->setSilent(false);
    rtls()->readConfiguration();
    ASSERT_TRUE(finished(rtls())) << rtls()->lastResult().toStdString();
    window_->closePort();
    ASSERT_TRUE(waitUntil([&] { return !window_->windowPort()->isOpen(); }));
    EXPECT_TRUE(noSettingShown());
}

TEST_F(ShownValuesTest, BeaconFieldsStartEmptyAndItsInformationGoesWithThePort) {
    // The beacon reports neither its span nor its smoothing window: nothing is made up.
    EXPECT_EQ(spinBox("beaconSpanEdit")->text().trimmed(), "");
    EXPECT_EQ(spinBox("beaconEmaEdit")->text().trimmed(), "");
    openSimulated(SimulatedDevice::MasterBeacon);
    auto* beacon = window_->beaconPanel();
    EXPECT_FALSE(window_->findChild<QPushButton*>("beaconSetEma")->isEnabled());
    spinBox("beaconEmaEdit")->setValue(8);
    EXPECT_TRUE(window_->findChild<QPushButton*>("beaconSetEma")->isEnabled());

    beacon->readInformation();
    ASSERT_TRUE(settle());
    ASSERT_TRUE(waitUntil([&] { return beacon->lastResult() == "Read information: done"; }));
    EXPECT_NE(beacon->information(), "(not read)");
    window_->closePort();
    ASSERT_TRUE(waitUntil([&] { return !window_->windowPort()->isOpen(); }));
    EXPECT_EQ(beacon->information(), "(not read)");
}

TEST_F(ShownValuesTest, RemoteSettingsGoWhenAReadFails) {
    openSimulated(SimulatedDevice::RemoteControl);
    auto* remote = window_->remotePanel();
    EXPECT_EQ(remote->buzzerShown(), "not read");
    remote->readBack();
    ASSERT_TRUE(settle());
    ASSERT_TRUE(waitUntil([&] { return remote->lastResult() == "Read settings: done"; }));
    EXPECT_NE(remote->buzzerShown(), "not read");

    window_->simulatedDevices()->remote()->setFault(devsim::RemoteEmulator::Fault::Silence);
    remote->readBack();
    ASSERT_TRUE(settle());
    ASSERT_TRUE(waitUntil([&] { return remote->lastResult().contains("failed"); }));
    EXPECT_EQ(remote->buttonModeShown(), "not read");
    EXPECT_EQ(remote->buzzerShown(), "not read");
}

TEST_F(ShownValuesTest, ASilentTrackerIsAGapAndOnlyGarbageCountsAsInvalid) {
    streamTracker();
    auto* emulator = window_->simulatedDevices()->rtls(SimulatedDevice::RtlsTracker);
    EXPECT_TRUE(waitUntil([&] { return rtls()->rateShown() != "0.0"; }));
    EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d$").match(rtls()->rateShown()).hasMatch())
        << rtls()->rateShown().toStdString();
    EXPECT_EQ(rtls()->gapShown(), "");

    // Silence for several port time-outs: one gap on show, no invalid frame.
    emulator->setSilent(true);
    ASSERT_TRUE(waitUntil([&] { return rtls()->gapShown().startsWith("no frame for "); }, 5000ms))
        << rtls()->gapShown().toStdString();
    ASSERT_TRUE(waitUntil([&] { return rtls()->gapShown() == "no frame for 2 s"; }, 5000ms))
        << rtls()->gapShown().toStdString();
    EXPECT_EQ(rtls()->invalidFrames(), 0);
    EXPECT_EQ(rtls()->rateShown(), "0.0");
    // The log says where the gap starts and, below, where it ends, once each; the drivers' lines
    // of each empty read are folded.
    auto const logged = [this](QString const& text) {
        return window_->logPane()->shownText().count(text);
    };
    EXPECT_EQ(logged("[RtlsPanel] No frames for "), 1);
    EXPECT_LE(logged("Invalid frame of tracker output!"), 3);
    EXPECT_GE(logged(" repeated "), 1);

    // Frames again: the gap is over. Then two lines that do not parse: two invalid frames.
    long const before = rtls()->framesReceived();
    emulator->setSilent(false);
    ASSERT_TRUE(waitUntil([&] { return rtls()->framesReceived() > before; }));
    EXPECT_TRUE(waitUntil([&] { return rtls()->gapShown().isEmpty(); }));
    EXPECT_TRUE(waitUntil([&] { return logged("[RtlsPanel] Frames again after ") == 1; }))
        << window_->logPane()->shownText().toStdString();
    EXPECT_EQ(logged("[RtlsPanel] No frames for "), 1);
    emulator->sendGarbage({'n', 'o', 'i', 's', 'e', '\n'});
    emulator->sendGarbage({'1', ',', '2', '\n'});
    EXPECT_TRUE(waitUntil([&] { return rtls()->invalidFrames() == 2; }));
    long const frames = rtls()->framesReceived();
    ASSERT_TRUE(waitUntil([&] { return rtls()->framesReceived() >= frames + 3; }));
    EXPECT_EQ(rtls()->invalidFrames(), 2);

    rtls()->stopReading();
    ASSERT_TRUE(waitUntil([&] { return !rtls()->reading(); }));
}

TEST_F(ShownValuesTest, ASilentBeaconLogsWhereItsGapStartsAndEnds) {
    openSimulated(SimulatedDevice::MasterBeacon);
    auto* emulator = window_->simulatedDevices()->beacon();
    auto* beacon = window_->beaconPanel();
    auto const logged = [this](QString const& text) {
        return window_->logPane()->shownText().count(text);
    };
    emulator->setReportRate(gui::SimulatedDevices::kBeaconReportRate);
    beacon->startReading();
    ASSERT_TRUE(waitUntil([&] { return beacon->positionsRead() >= 3; }));
    EXPECT_EQ(logged("[BeaconPanel] No frames for "), 0);

    emulator->setReportRate(0);
    ASSERT_TRUE(waitUntil([&] { return logged("[BeaconPanel] No frames for ") == 1; }, 5000ms));
    long const before = beacon->positionsRead();
    emulator->setReportRate(gui::SimulatedDevices::kBeaconReportRate);
    ASSERT_TRUE(waitUntil([&] { return beacon->positionsRead() > before; }));
    EXPECT_TRUE(waitUntil([&] { return logged("[BeaconPanel] Frames again after ") == 1; }));
    EXPECT_EQ(logged("[BeaconPanel] No frames for "), 1);

    beacon->stopReading();
    ASSERT_TRUE(waitUntil([&] { return !beacon->reading(); }));
}

// Values from frames are current only while frames come: then greyed with their age, and gone
// once the user closes the port.
TEST_F(ShownValuesTest, TrackerValuesGreyWithTheirAgeAndGoOnClose) {
    streamTracker();
    auto* emulator = window_->simulatedDevices()->rtls(SimulatedDevice::RtlsTracker);
    ASSERT_TRUE(waitUntil([&] { return rtls()->rateShown() != "0.0"; }));
    EXPECT_NE(rtls()->positionShown(), "-");
    EXPECT_FALSE(rtls()->valuesStale());
    EXPECT_EQ(rtls()->ageShown(), "");

    emulator->setSilent(true);
    ASSERT_TRUE(waitUntil([&] { return rtls()->valuesStale(); }, 5000ms));
    EXPECT_TRUE(rtls()->ageShown().startsWith("last frame ")) << rtls()->ageShown().toStdString();
    EXPECT_EQ(rtls()->rateShown(), "0.0");
    EXPECT_NE(rtls()->positionShown(), "-");  // still there, greyed
    emulator->setSilent(false);
    ASSERT_TRUE(waitUntil([&] { return !rtls()->valuesStale(); }));
    EXPECT_EQ(rtls()->ageShown(), "");

    rtls()->stopReading();
    ASSERT_TRUE(waitUntil([&] { return !rtls()->reading(); }));
    ASSERT_TRUE(waitUntil([&] { return rtls()->valuesStale(); }));
    // Stopped: the rate falls to 0 within a second or so, not over ten.
    EXPECT_TRUE(waitUntil([&] { return rtls()->rateShown() == "0.0"; }, 2000ms));
    EXPECT_NE(rtls()->positionShown(), "-");

    window_->closePort();
    ASSERT_TRUE(waitUntil([&] { return !window_->windowPort()->isOpen(); }));
    EXPECT_EQ(rtls()->positionShown(), "-");
    EXPECT_FALSE(rtls()->valuesStale());
    EXPECT_EQ(rtls()->ageShown(), "");
}

TEST_F(ShownValuesTest, BeaconValuesGreyOnceReadingStopsAndGoOnClose) {
    openSimulated(SimulatedDevice::MasterBeacon);
    auto* beacon = window_->beaconPanel();
    window_->simulatedDevices()->beacon()->setReportRate(gui::SimulatedDevices::kBeaconReportRate);
    beacon->startReading();
    ASSERT_TRUE(waitUntil([&] { return beacon->positionsRead() >= 3; }));
    EXPECT_NE(beacon->distanceShown(), "-");
    EXPECT_FALSE(beacon->valuesStale());

    beacon->stopReading();
    ASSERT_TRUE(waitUntil([&] { return !beacon->reading(); }));
    ASSERT_TRUE(waitUntil([&] { return beacon->valuesStale(); }));
    EXPECT_NE(beacon->distanceShown(), "-");

    window_->closePort();
    ASSERT_TRUE(waitUntil([&] { return !window_->windowPort()->isOpen(); }));
    EXPECT_EQ(beacon->distanceShown(), "-");
    EXPECT_FALSE(beacon->valuesStale());
}

}  // namespace
}  // namespace velmora::tests
