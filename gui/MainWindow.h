#pragma once

// MainWindow: the desktop console. It holds the port that the launcher made, lets the user choose
// the device (a serial device present, a typed path, or a simulated device started in this
// process), opens and closes the port, and offers the operations of the RTLS device, the master
// beacon and the remote control in one panel each, and a serial monitor of the received bytes,
// with the log of every port and driver below. File > New window opens another window with a port
// of its own, to watch a second device beside the first; each window closes on its own. The last
// device path, the line settings, the window's size (kept within the screen, ScreenFit.h) and the
// split between panels and log are remembered for the next window (ConsoleSettings.h); Help >
// About tells the versions. File > Open site, Save site and Save site as work on the site file of
// the map (FloorMap). File > Attach to uwbd opens a device that uwbd holds (AttachDialog).
//
// Failures: nothing throws out of the window for a device or port problem; each panel shows the
// result of its operations and the log pane shows the drivers' own messages.
// A device that goes away under the open port (unplugged, hung up: a read fails, or its path is
// gone or leads to another node) is noticed within a quarter of a second: the readers stop, the
// port closes, "Device lost" shows in the status bar and the connection panel, which offers
// Reconnect (and, with "automatic reconnect", retries once a second). Paths that are no character
// device are refused before they are opened; a device held by another program names that program
// when the system tells.
//
// Threads: the window lives on the GUI thread. Every operation on the port runs on one worker
// thread, one at a time; results come back as queued calls. Destroying the window stops every
// reader, closes the port and ends the worker before the panels go.

#include <functional>
#include <memory>
#include <vector>

#include <QRect>
#include <QSize>
#include <QWidget>

#include <portlink/ISerial.h>
#include <portlink/RecordingSerial.h>

#include <gui/ConnectionPanel.h>

class QLabel;
class QMenuBar;
class QSplitter;
class QTabWidget;

namespace velmora::gui {

class AttachDialog;
class BeaconPanel;
class DevicePanel;
class LogPane;
class WindowPort;
class RecordControl;
class RemotePanel;
class RtlsPanel;
class SerialMonitor;
class SimulatedDevices;

class Q_DECL_EXPORT MainWindow : public QWidget {
    Q_OBJECT

public:
    MainWindow(std::shared_ptr<portlink::ISerial> const& port, QWidget* parent);
    ~MainWindow() override;

    MainWindow(MainWindow const&) = delete;
    MainWindow& operator=(MainWindow const&) = delete;

    // What the buttons do, also for tests and scripted use.
    void startSimulation(SimulatedDevice device);
    void openPort();
    void closePort();
    // A new window with a port of its own, shown and deleted when closed.
    MainWindow* openNewWindow();
    // File > Attach to uwbd: the dialog that opens a device uwbd holds (one per window, shown).
    AttachDialog* attachToUwbd();
    // Takes the size the window was left at (the default on a first start) within `available`,
    // the screen's area (ScreenFit.h); done when the window is made, on the screen it opens on.
    void fitToScreen(QRect const& available);
    // Stores the connection's choices, the window's size and the split (also done on destruction
    // and after each successful open).
    void saveSettings() const;
    // True from a lost device until the port is open again.
    bool deviceLost() const { return lost_; }

    ConnectionPanel* connectionPanel() const { return connection_; }
    LogPane* logPane() const { return log_pane_; }
    WindowPort* windowPort() const { return window_port_; }
    QTabWidget* panels() const { return tabs_; }
    RtlsPanel* rtlsPanel() const { return rtls_panel_; }
    BeaconPanel* beaconPanel() const { return beacon_panel_; }
    RemotePanel* remotePanel() const { return remote_panel_; }
    SimulatedDevices* simulatedDevices() const { return simulated_.get(); }
    RecordControl* recordControl() const { return record_; }
    SerialMonitor* serialMonitor() const { return monitor_; }
    QSplitter* splitter() const { return splitter_; }
    QMenuBar* menuBar() const { return menu_bar_; }

private:
    void buildMenus();
    void restoreSettings();
    void showAbout();
    void updateStatus();
    void showPanelFor(SimulatedDevice device);
    void openPath(QString const& path, bool automatic);
    void watchDevice();
    void handleLostDevice();
    // Stops the panels' readers and closes the port on the worker; `closed` (if any) runs on the
    // GUI thread once it is closed, before the window shows the port closed.
    void closeOnWorker(std::function<void()> closed);
    void reconnectAutomatically();

    // The Record button's tap in the window's port stack, right above the launcher's port.
    std::shared_ptr<portlink::RecordingSerial> recorder_;
    WindowPort* window_port_;
    ConnectionPanel* connection_;
    QTabWidget* tabs_;
    RtlsPanel* rtls_panel_;
    BeaconPanel* beacon_panel_;
    RemotePanel* remote_panel_;
    std::vector<DevicePanel*> device_panels_;
    SerialMonitor* monitor_;
    LogPane* log_pane_;
    QSplitter* splitter_;
    QMenuBar* menu_bar_;
    QLabel* status_;
    RecordControl* record_;
    std::unique_ptr<SimulatedDevices> simulated_;
    QSize remembered_size_;  // invalid: never saved
    bool splitter_restored_ = false;
    bool open_busy_ = false;
    bool lost_ = false;
    QString lost_path_;
    // The panels that were reading when the device was lost, to read again once it is back.
    std::vector<DevicePanel*> resume_panels_;
};

}  // namespace velmora::gui
