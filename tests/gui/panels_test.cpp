// The three device panels against the emulators, driven the way a user drives them: open a
// simulated device, read and change settings, start and stop reading, close the window.

#include <gtest/gtest.h>

#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include <devsim/BeaconEmulator.h>
#include <devsim/RemoteEmulator.h>
#include <devsim/RtlsEmulator.h>
#include <gui/BeaconPanel.h>
#include <gui/PolarView.h>
#include <gui/RemotePanel.h>
#include <gui/RtlsPanel.h>
#include <gui/SimulatedDevices.h>
#include <gui/TopView.h>
#include <tandry/TandryMasterBeacon.h>
#include <tandry/TandryRemoteControl.h>

#include <tests/gui/WindowFixture.h>

namespace velmora::tests {
namespace {

using gui::SimulatedDevice;

// Each test opens a simulated device, calls a panel's methods in place of clicks, waits with
// finished() and then compares two sides: what the panel shows and what the emulator holds.
// Operations run in the background, so a check made before finished() could see the state from
// before the command.
class PanelTest : public WindowFixture {
protected:
    // Starts the simulated device from the window and opens it.
    void openSimulated(SimulatedDevice device) {
        // Starting the simulation also puts the device's path into the connection, and that path
        // is what gets opened below.
        window_->startSimulation(device);
        ASSERT_FALSE(connection().path().isEmpty());
        ASSERT_TRUE(openPath(connection().path())) << connection().failureText().toStdString();
    }

    // Waits until the panel's last operation has finished and tells whether it succeeded.
    bool finished(gui::DevicePanel* panel) {
        // A failure to settle is recorded here but does not end the helper, so the result text is
        // still examined.
        EXPECT_TRUE(settle());
        // The panel's result text ends in "running..." during an operation and in ": done" after a
        // success. Any other ending, or a wait that runs out, gives false, which lets a test also
        // expect a failure.
        return waitUntil([&] { return !panel->lastResult().endsWith("running..."); }) &&
               panel->lastResult().endsWith(": done");
    }

    // The lookup goes by object name, so the names in these tests must match those the window
    // gives its buttons; findChild returns null for an unknown name.
    QPushButton* button(char const* name) { return window_->findChild<QPushButton*>(name); }

    // The simulated beacon reports all the time, and a report that lands between the panel's input
    // flush and the acknowledgement fails the command; on a busy machine that window is wide. These
    // tests check what the settings do, so the reports stop while they are sent.
    static void quietWhileCommanding(devsim::BeaconEmulator& emulator) {
        // Rate 0 stops new reports, but output already queued could still reach the panel, hence
        // the wait for it to drain.
        emulator.setReportRate(0);
        ASSERT_TRUE(waitUntil([&] { return !emulator.outputPending(); }));
    }

    gui::RtlsPanel* rtls() { return window_->rtlsPanel(); }
    gui::BeaconPanel* beacon() { return window_->beaconPanel(); }
    gui::RemotePanel* remote() { return window_->remotePanel(); }
};

TEST_F(PanelTest, TrackerConfigurationLabelAndStream) {
    openSimulated(SimulatedDevice::RtlsTracker);
    // The emulator is the device's side of each check: a label shown by the panel counts only if
    // the emulator holds it too.
    auto* emulator = window_->simulatedDevices()->rtls(SimulatedDevice::RtlsTracker);
    ASSERT_NE(emulator, nullptr);

    rtls()->readConfiguration();
    ASSERT_TRUE(finished(rtls())) << rtls()->lastResult().toStdString();
    EXPECT_TRUE(rtls()->configurationKnown());
    EXPECT_EQ(rtls()->shownSetting(RtlsDevice::DEVICE_TYPE), "tracker");
    EXPECT_EQ(rtls()->shownSetting(RtlsDevice::DEVICE_LABEL), "0xb01");
    EXPECT_EQ(rtls()->shownSetting(RtlsDevice::FIRMWARE_VERSION),
              QString::fromStdString(emulator->settings().firmware_version));
    EXPECT_EQ(rtls()->shownSetting(RtlsDevice::UPDATE_TIME), "100 ms");
    // Tracker-only operations are offered, anchor-only ones are not.
    EXPECT_TRUE(button("rtlsMessageLong")->isEnabled());
    EXPECT_FALSE(button("rtlsSetPosition")->isEnabled());

    rtls()->setLabel(0x1234);
    ASSERT_TRUE(finished(rtls())) << rtls()->lastResult().toStdString();
    EXPECT_EQ(rtls()->shownSetting(RtlsDevice::DEVICE_LABEL), "0x1234");
    EXPECT_EQ(emulator->settings().label, 0x1234);

    rtls()->setDeviceStream(true);
    ASSERT_TRUE(finished(rtls())) << rtls()->lastResult().toStdString();
    EXPECT_EQ(rtls()->shownSetting(RtlsDevice::TRACKER_STREAM_MODE), "on");
    rtls()->startReading();
    // The stream keeps running between this wait and the checks after it, so they compare with "at
    // least" and not with an exact count.
    ASSERT_TRUE(waitUntil([&] { return rtls()->framesReceived() >= 5; }));
    EXPECT_GE(rtls()->topView()->pointCount(), 5u);
    EXPECT_GT(rtls()->anchorTable()->rowCount(), 0);
    // The port's input belongs to the stream: commands that read it are not offered, anywhere.
    EXPECT_FALSE(button("rtlsReadConfig")->isEnabled());
    // The beacon's button is checked as well because all panels share the window's one port.
    EXPECT_FALSE(button("beaconSetEma")->isEnabled());
    // Switching the stream off stays possible during reading: it waits for no acknowledgement and
    // so takes no input away from the reader.
    EXPECT_TRUE(button("rtlsStreamOff")->isEnabled());

    rtls()->stopReading();
    ASSERT_TRUE(waitUntil([&] { return !rtls()->reading(); }));
    // Sampled only after reading has ended. The device still streams until the switch-off, and the
    // equal count at the end shows that those frames are not counted.
    long const frames = rtls()->framesReceived();
    rtls()->setDeviceStream(false);
    ASSERT_TRUE(finished(rtls())) << rtls()->lastResult().toStdString();
    EXPECT_EQ(rtls()->shownSetting(RtlsDevice::TRACKER_STREAM_MODE), "off");
    // The switch-off has no acknowledgement: the device takes it a moment after it was written.
    EXPECT_TRUE(waitUntil([&] { return !emulator->settings().stream_enabled; }));
    EXPECT_EQ(rtls()->framesReceived(), frames);
    EXPECT_TRUE(button("rtlsReadConfig")->isEnabled());
}

TEST_F(PanelTest, AnchorOffersAnchorOperationsAndSetsItsPosition) {
    openSimulated(SimulatedDevice::RtlsAnchor);
    auto* emulator = window_->simulatedDevices()->rtls(SimulatedDevice::RtlsAnchor);
    rtls()->readConfiguration();
    ASSERT_TRUE(finished(rtls()));
    EXPECT_EQ(rtls()->shownSetting(RtlsDevice::DEVICE_TYPE), "anchor");
    EXPECT_TRUE(button("rtlsSetPosition")->isEnabled());
    EXPECT_FALSE(button("rtlsMessageLong")->isEnabled());
    EXPECT_FALSE(button("rtlsReadButton")->isEnabled());

    // The negative y shows that the sign survives the way to the device and into the panel's text.
    rtls()->setAnchorPosition(1000, -2000, 1500);
    ASSERT_TRUE(finished(rtls())) << rtls()->lastResult().toStdString();
    EXPECT_EQ(rtls()->shownSetting(RtlsDevice::POSITION_Y), "-2000 mm");
    auto const settings = emulator->settings();
    EXPECT_EQ(settings.x_mm, 1000);
    EXPECT_EQ(settings.y_mm, -2000);
    EXPECT_EQ(settings.z_mm, 1500);

    rtls()->setUpdateTimeMs(2500);
    ASSERT_TRUE(finished(rtls()));
    EXPECT_EQ(rtls()->shownSetting(RtlsDevice::UPDATE_TIME), "2500 ms");

    // Becoming a tracker switches the offered operations over.
    rtls()->setDevice(RtlsDevice::TRACKER, 3);
    ASSERT_TRUE(finished(rtls()));
    // The test does not read the configuration again after the change of type, so the panel has to
    // update its settings and buttons as part of setDevice.
    EXPECT_EQ(rtls()->shownSetting(RtlsDevice::DEVICE_PRIORITY), "3");
    EXPECT_FALSE(button("rtlsSetPosition")->isEnabled());
    EXPECT_TRUE(button("rtlsMessageLong")->isEnabled());
}

class BeaconModeTest : public PanelTest, public ::testing::WithParamInterface<bool> {};

// The parameter is true for binary frames and false for text lines. Commands are sent while the
// beacon is silent, and its reports return only for the reading part.
TEST_P(BeaconModeTest, SettingsAndLivePositionsInBothOutputModes) {
    bool const binary = GetParam();
    openSimulated(SimulatedDevice::MasterBeacon);
    auto* emulator = window_->simulatedDevices()->beacon();
    ASSERT_NE(emulator, nullptr);
    quietWhileCommanding(*emulator);

    beacon()->setOutputMode(binary);
    ASSERT_TRUE(finished(beacon())) << beacon()->lastResult().toStdString();
    // Device and panel must agree on the format, or the reader would parse the reports in the
    // wrong one.
    EXPECT_EQ(emulator->state().binary_output, binary);
    EXPECT_EQ(beacon()->outputMode(), binary ? "expecting binary frames" : "expecting text lines");
    beacon()->setEmaWindow(8);
    ASSERT_TRUE(finished(beacon())) << beacon()->lastResult().toStdString();
    EXPECT_EQ(emulator->state().ema_window, 8);

    // Reports were stopped for the commands above; without this line no position would arrive and
    // the wait below would run out.
    emulator->setReportRate(gui::SimulatedDevices::kBeaconReportRate);
    beacon()->startReading();
    ASSERT_TRUE(waitUntil([&] { return beacon()->positionsRead() >= 5; }));
    EXPECT_GE(beacon()->polarView()->pointCount(), 5u);
    EXPECT_FALSE(button("beaconSetEma")->isEnabled());
    beacon()->stopReading();
    // Stopping is not immediate, so the test waits for the reader to end and the window to settle
    // before it expects the setting buttons back.
    ASSERT_TRUE(waitUntil([&] { return !beacon()->reading(); }));
    EXPECT_TRUE(settle());
    EXPECT_TRUE(button("beaconSetEma")->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(OutputMode, BeaconModeTest, ::testing::Values(true, false),
                         [](auto const& info) { return info.param ? "Binary" : "Text"; });

TEST_F(PanelTest, BeaconSpanOrderRs485AndInformation) {
    openSimulated(SimulatedDevice::MasterBeacon);
    auto* emulator = window_->simulatedDevices()->beacon();
    quietWhileCommanding(*emulator);
    beacon()->setSpan(1500);
    ASSERT_TRUE(finished(beacon())) << beacon()->lastResult().toStdString();
    beacon()->autoCalibrateSpan();
    ASSERT_TRUE(finished(beacon())) << beacon()->lastResult().toStdString();
    beacon()->swapBeacons(true);
    ASSERT_TRUE(finished(beacon())) << beacon()->lastResult().toStdString();
    beacon()->setRs485Parameters(57600, TandryMasterBeacon::RS485_PARITY_EVEN);
    ASSERT_TRUE(finished(beacon())) << beacon()->lastResult().toStdString();
    beacon()->setRs485SlaveId(7);
    ASSERT_TRUE(finished(beacon())) << beacon()->lastResult().toStdString();
    // One snapshot taken after the last command serves all the checks. The span editor is later
    // compared with this state and not with 1500, because an automatic calibration ran after that
    // value was set.
    auto const state = emulator->state();
    EXPECT_EQ(state.auto_calibrations, 1u);
    EXPECT_TRUE(state.swapped);
    EXPECT_EQ(state.rs485_baud, 57600u);
    // Compared with the plain number, which pins the value that reaches the device for even
    // parity.
    EXPECT_EQ(state.rs485_parity, 2);
    EXPECT_EQ(state.rs485_slave_id, 7);

    beacon()->readInformation();
    ASSERT_TRUE(settle());
    // The full text is awaited because the command before it also ended in ": done"; the ending
    // alone could match that older result.
    ASSERT_TRUE(waitUntil([&] { return beacon()->lastResult() == "Read information: done"; }));
    EXPECT_EQ(beacon()->information(), QString::fromStdString(emulator->infoLine()));
    // The settings the line names fill their editors.
    EXPECT_EQ(window_->findChild<QSpinBox*>("beaconSpanEdit")->value(), state.span);
    EXPECT_EQ(window_->findChild<QSpinBox*>("beaconEmaEdit")->value(), state.ema_window);
}

TEST_F(PanelTest, RemoteBuzzerAndButtonModeReadBack) {
    openSimulated(SimulatedDevice::RemoteControl);
    auto* emulator = window_->simulatedDevices()->remote();
    remote()->setBuzzer(true);
    ASSERT_TRUE(finished(remote())) << remote()->lastResult().toStdString();
    remote()->setButtonMode(TandryRemoteControl::TOGGLE);
    ASSERT_TRUE(finished(remote())) << remote()->lastResult().toStdString();
    EXPECT_TRUE(emulator->state().buzzer);
    EXPECT_EQ(emulator->state().button_mode, 1);

    remote()->readBack();
    ASSERT_TRUE(settle());
    ASSERT_TRUE(waitUntil([&] { return remote()->lastResult() == "Read settings: done"; }));
    EXPECT_EQ(remote()->buttonModeShown(), "toggle");
    EXPECT_EQ(remote()->buzzerShown(), "on");

    // Three operations are started without waiting in between. The read back must show "hold" and
    // "off", so they have to run in the order of the calls.
    remote()->setBuzzer(false);
    remote()->setButtonMode(TandryRemoteControl::HOLD);
    remote()->readBack();
    ASSERT_TRUE(settle());
    ASSERT_TRUE(waitUntil([&] { return remote()->lastResult() == "Read settings: done"; }));
    EXPECT_EQ(remote()->buttonModeShown(), "hold");
    EXPECT_EQ(remote()->buzzerShown(), "off");
}

TEST_F(PanelTest, RemoteThatDoesNotAnswerShowsTheFailure) {
    openSimulated(SimulatedDevice::RemoteControl);
    // The fault is set after the port was opened, so opening succeeds and only the command goes
    // unanswered.
    window_->simulatedDevices()->remote()->setFault(devsim::RemoteEmulator::Fault::Silence);
    remote()->setBuzzer(true);
    // finished() is also false when its wait runs out, so the next check looks for "failed" to
    // make sure the operation really ended with an error.
    EXPECT_FALSE(finished(remote()));
    EXPECT_TRUE(remote()->lastResult().contains("failed")) << remote()->lastResult().toStdString();
    EXPECT_TRUE(waitUntil([&] {
        return window_->logPane()->shownText().contains("ACK Error: Not enough bytes read!");
    }));
}

// Destroying the window while readers run stops them, closes the port and returns promptly.
TEST_F(PanelTest, ClosingTheWindowWithATrackerStreamRunningEndsCleanly) {
    openSimulated(SimulatedDevice::RtlsTracker);
    rtls()->readConfiguration();
    ASSERT_TRUE(finished(rtls()));
    rtls()->setDeviceStream(true);
    ASSERT_TRUE(finished(rtls()));
    rtls()->startReading();
    // Two frames prove that the reader is at work before the window goes.
    ASSERT_TRUE(waitUntil([&] { return rtls()->framesReceived() >= 2; }));

    auto const started = std::chrono::steady_clock::now();
    // The window is destroyed without stopReading() or closePort(), so its destruction has to do
    // both. The port is checked right after, with no further wait.
    window_.reset();
    // Promptly: the readers end within a port time-out or two; the bound is generous for a busy
    // machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_FALSE(port_->isOpen());
    EXPECT_EQ(port_.use_count(), 1);  // the window and its drivers let go of the port
}

// Here the window outlives the port, so the panel's state after closing can be checked too. No
// command is sent, so the beacon's reports need no quieting.
TEST_F(PanelTest, ClosingThePortWithABeaconReaderRunningStopsItFirst) {
    openSimulated(SimulatedDevice::MasterBeacon);
    beacon()->startReading();
    ASSERT_TRUE(waitUntil([&] { return beacon()->positionsRead() >= 2; }));
    window_->closePort();
    // closePort() may return before the work is done; the port must be closed and the window
    // settled before the reader is checked.
    ASSERT_TRUE(waitUntil([&] { return !window_->windowPort()->isOpen() && settle(); }));
    EXPECT_FALSE(beacon()->reading());
    EXPECT_FALSE(port_->isOpen());
    EXPECT_EQ(window_->windowPort()->reader(), nullptr);
}

}  // namespace
}  // namespace velmora::tests
