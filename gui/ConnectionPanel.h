#pragma once

// ConnectionPanel: which device to open and how: a chooser of the serial devices present (a path
// may also be typed), the simulated devices, the line settings, and open/close.
//
// The panel only collects the user's choice; MainWindow opens and closes the port on the worker.
// Line settings can be changed only while the port is closed. When the device was lost under the
// open port, the panel says "Device lost" and its button offers Reconnect; with "automatic
// reconnect" checked the window tries by itself.
// Threads: GUI thread only.

#include <QGroupBox>
#include <QString>

#include <devices/DeviceKind.h>
#include <portlink/ISerial.h>
#include <portlink/LineSettings.h>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace velmora::gui {

using devices::SimulatedDevice;

class Q_DECL_EXPORT ConnectionPanel : public QGroupBox {
    Q_OBJECT

public:
    explicit ConnectionPanel(QWidget* parent = nullptr);

    QString path() const;
    void setPath(QString const& path);
    portlink::LineSettings lineSettings() const;
    // Shows `line` in the line settings; values the choosers do not offer leave theirs as it is.
    void setLineSettings(portlink::LineSettings const& line);
    // Shows `device` as the chosen simulated device.
    void setSimulated(SimulatedDevice device);

    // open: the port is open; busy: an open or close is under way.
    void setPortState(bool open, bool busy);
    // Shows why the port did not open; an empty text hides the message.
    void showFailure(QString const& text);
    QString failureText() const;

    // The device went away under the open port (true) or the port is open again (false).
    void setLost(bool lost);
    bool lost() const { return lost_; }
    bool autoReconnect() const;
    void setAutoReconnect(bool on);

    // Lists the serial devices present again (the typed path stays).
    void refreshDevices();

signals:
    void openRequested();
    void closeRequested();
    void simulationRequested(velmora::gui::SimulatedDevice device);
    void autoReconnectChanged();

private:
    // The constructor's parts: the device and simulation choices with the Open button, the line
    // settings, the status lines, their layout, and the controls' connections.
    void createDeviceChoice();
    void createLineChoice();
    void createStatusLines();
    void layOut();
    void connectControls();

    QComboBox* device_box_;
    QComboBox* simulated_box_;
    QPushButton* simulate_button_;
    QComboBox* baud_box_;
    QComboBox* parity_box_;
    QComboBox* bytesize_box_;
    QComboBox* stopbits_box_;
    QComboBox* flow_box_;
    QPushButton* refresh_button_;
    QPushButton* open_button_;
    QLabel* failure_label_;
    QLabel* lost_label_;
    QCheckBox* auto_reconnect_;
    bool open_ = false;
    bool lost_ = false;
};

}  // namespace velmora::gui
