#pragma once

// BeaconPanel: the master beacon: its information line, output mode, span and auto-calibration,
// beacon order, EMA window, RS485 settings, and the live position of the remote.
//
// The beacon keeps reporting positions whether or not they are read, so each command first drops
// the reports waiting in the port; its answer is then the next thing that arrives.
// Reading positions runs the beacon's session (devices/BeaconSession.h), started and stopped on
// the worker; while it reads, the port's input belongs to it, so the commands are disabled. A text
// line that cannot be converted is logged, and reading goes on. A second without a position is a
// gap, logged where it starts and ends (FrameGap.h); the distance, angle and plot then grey out
// with their age (ValueAge.h).
// Threads: GUI thread; the driver is used on the worker only.

#include <atomic>
#include <functional>
#include <memory>

#include <devices/BeaconInformation.h>
#include <gui/DevicePanel.h>
#include <gui/FrameGap.h>

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace velmora {
class TandryMasterBeacon;
}

namespace velmora::devices {
class BeaconAnswerPort;
class BeaconSession;
}  // namespace velmora::devices

namespace velmora::gui {

class PolarView;
class ValueAge;

class Q_DECL_EXPORT BeaconPanel : public DevicePanel {
    Q_OBJECT

public:
    BeaconPanel(WindowPort* window_port, QWidget* parent = nullptr);
    ~BeaconPanel() override;

    void stopReading() override;

    // Operations of the buttons, also for tests.
    void readInformation();
    void setOutputMode(bool binary);
    void setSpan(int span);
    void autoCalibrateSpan();
    void swapBeacons(bool swap);
    void setEmaWindow(int window);
    void setRs485Parameters(unsigned int baudrate, int parity);
    void setRs485SlaveId(int slave_id);
    void startReading();

    bool reading() const override { return reader_ != nullptr; }
    void resumeReading() override { startReading(); }
    long positionsRead() const { return positions_; }
    // The distance as shown ("-" when none is), and whether it is greyed as old.
    QString distanceShown() const;
    bool valuesStale() const;
    void clearShownValues() override;
    QString information() const;
    QString outputMode() const;
    PolarView* polarView() const { return view_; }

protected:
    void updateControls() override;
    void forgetReadValues() override;

private:
    // Fills the settings' editors with what the information line names.
    void showInformation(devices::BeaconInformation const& info);
    // Runs a settings operation, after dropping the position reports waiting in the port.
    void command(QString const& what, std::function<bool(TandryMasterBeacon&)> operation,
                 std::function<void(bool)> after = {});
    void showPosition(float distance, float angle);
    // The constructor's parts: the device's information and output mode, the beacons' span, order
    // and smoothing, the RS485 line, the position view, and the buttons' connections.
    QGroupBox* buildDeviceBox();
    QGroupBox* buildBeaconsBox();
    QGroupBox* buildRs485Box();
    QGroupBox* buildPositionBox();
    void connectButtons();
    void showAcknowledged(bool ok, QSpinBox* box, int value);

    // The driver reads through this port, which leaves out reports in front of an answer.
    std::shared_ptr<devices::BeaconAnswerPort> answers_;
    std::shared_ptr<TandryMasterBeacon> beacon_;
    // The session reading positions while the panel owns the port's input.
    std::shared_ptr<devices::BeaconSession> reader_;
    bool stopping_ = false;
    long positions_ = 0;
    long unreadable_ = 0;
    FrameGap gap_{"BeaconPanel"};

    QPushButton* info_button_;
    QLabel* info_label_;
    QPushButton* text_mode_button_;
    QPushButton* binary_mode_button_;
    QLabel* mode_label_;
    QSpinBox* span_box_;
    QPushButton* span_button_;
    QPushButton* calibrate_button_;
    QComboBox* swap_box_;
    QPushButton* swap_button_;
    QSpinBox* ema_box_;
    QPushButton* ema_button_;
    QComboBox* rs485_baud_box_;
    QComboBox* rs485_parity_box_;
    QPushButton* rs485_button_;
    QSpinBox* slave_box_;
    QPushButton* slave_button_;
    QPushButton* read_button_;
    QLabel* distance_label_;
    QLabel* angle_label_;
    QLabel* count_label_;
    QLabel* age_label_;
    ValueAge* age_;
    PolarView* view_;
};

}  // namespace velmora::gui
