/*
 * Builds the console window and carries its port through opening, loss, reopening and closing.
 * Buttons and timers start these steps on the GUI thread; the device calls go to
 * window_port_->run, whose first function works on the worker and whose second takes the result
 * back to the window. open_busy_ is set before such a job is queued and cleared in its result
 * function, which keeps opens and closes from overlapping. lost_, lost_path_ and resume_panels_
 * carry a lost device from handleLostDevice through the close to the open that brings it back.
 */
#include <gui/MainWindow.h>

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include <devices/ReconnectPolicy.h>
#include <logger/Logger.h>

#include <gui/AttachDialog.h>
#include <gui/BeaconPanel.h>
#include <gui/ConsoleSettings.h>
#include <gui/DevicePanel.h>
#include <gui/FloorMap.h>
#include <gui/LogPane.h>
#include <gui/LogRelay.h>
#include <gui/RecordControl.h>
#include <gui/RemotePanel.h>
#include <gui/RtlsPanel.h>
#include <gui/ScreenFit.h>
#include <gui/SerialMonitor.h>
#include <gui/SimulatedDevices.h>
#include <gui/WindowPort.h>

namespace velmora::gui {

namespace {

// How often the open port is checked for a lost device.
constexpr int kWatchMs = 250;
// From this height on, the log starts with room for several lines.
constexpr int kTallWindow = 800;

}  // namespace

// The window port is made before the recorder, the log pane's window number and the panels,
// because they are taken from it or built on it. The widgets are children of the window, so Qt
// deletes them after the destructor's body has run.
MainWindow::MainWindow(std::shared_ptr<portlink::ISerial> const& port, QWidget* parent)
    : QWidget(parent) {
    LogRelay::install();
    setWindowTitle(tr("UWB console"));
    window_port_ = new WindowPort(port, this);
    recorder_ = window_port_->device().recording();
    connection_ = new ConnectionPanel(this);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("devicePanels"));
    log_pane_ = new LogPane(this);
    log_pane_->setWindow(window_port_->logWindow());
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("portStatus"));
    record_ = new RecordControl(recorder_, this);
    simulated_ = std::make_unique<SimulatedDevices>();
    rtls_panel_ = new RtlsPanel(window_port_, tabs_);
    beacon_panel_ = new BeaconPanel(window_port_, tabs_);
    remote_panel_ = new RemotePanel(window_port_, tabs_);
    // The tab order is part of the logic: showPanelFor uses the device kind's number as the tab
    // index, so these three must stay first and in this order.
    tabs_->addTab(rtls_panel_, tr("RTLS anchor / tracker"));
    tabs_->addTab(beacon_panel_, tr("Master beacon"));
    tabs_->addTab(remote_panel_, tr("Remote control"));
    // The serial monitor is left out, so the loops that stop, resume and clear the device panels
    // do not touch it.
    device_panels_ = {rtls_panel_, beacon_panel_, remote_panel_};
    monitor_ = new SerialMonitor(recorder_, tabs_);
    tabs_->addTab(monitor_, tr("Serial monitor"));

    splitter_ = new QSplitter(Qt::Vertical, this);
    splitter_->setObjectName(QStringLiteral("panelsAndLog"));
    splitter_->addWidget(tabs_);
    splitter_->addWidget(log_pane_);
    splitter_->setStretchFactor(0, 3);
    splitter_->setStretchFactor(1, 1);
    splitter_->setChildrenCollapsible(false);
    // The log may take nearly all of the window when it is what the user reads.
    splitter_->setCollapsible(0, true);
    // This is also the log's starting height on a short window: fitToScreen asks for 0 there, and
    // as the pane cannot collapse, the splitter raises that to the minimum.
    log_pane_->setMinimumHeight(70);

    auto* layout = new QVBoxLayout(this);
    buildMenus();
    layout->setMenuBar(menu_bar_);
    // The menu bar already keeps the panels off the window's top edge.
    QMargins margins = layout->contentsMargins();
    margins.setTop(2);
    layout->setContentsMargins(margins);
    layout->addWidget(connection_);
    layout->addWidget(splitter_, 1);
    auto* status_row = new QHBoxLayout();
    status_row->addWidget(status_, 1);
    status_row->addWidget(record_);
    layout->addLayout(status_row);

    connect(connection_, &ConnectionPanel::openRequested, this, &MainWindow::openPort);
    connect(connection_, &ConnectionPanel::closeRequested, this, &MainWindow::closePort);
    connect(connection_, &ConnectionPanel::simulationRequested, this, &MainWindow::startSimulation);
    connect(window_port_, &WindowPort::stateChanged, this, &MainWindow::updateStatus);
    connect(connection_, &ConnectionPanel::autoReconnectChanged, this, &MainWindow::updateStatus);
    auto* watch = new QTimer(this);
    watch->setInterval(kWatchMs);
    // Both timers run for as long as the window lives; their slots return at once when there is
    // nothing to do, so no other code has to start or stop them.
    connect(watch, &QTimer::timeout, this, &MainWindow::watchDevice);
    watch->start();
    auto* reconnect = new QTimer(this);
    // count() drops the unit and QTimer reads milliseconds, so kInterval has to be a duration in
    // milliseconds.
    reconnect->setInterval(static_cast<int>(devices::ReconnectPolicy::kInterval.count()));
    connect(reconnect, &QTimer::timeout, this, &MainWindow::reconnectAutomatically);
    reconnect->start();
    // Must come before fitToScreen, which uses the remembered size and the flag for a restored
    // split that are set here.
    restoreSettings();
    fitToScreen(screen()->availableGeometry());
    updateStatus();
}

void MainWindow::buildMenus() {
    menu_bar_ = new QMenuBar(this);
    QMenu* file = menu_bar_->addMenu(tr("&File"));
    QAction* new_window = file->addAction(tr("&New window"), this, [this] { openNewWindow(); });
    new_window->setShortcut(QKeySequence::New);
    new_window->setObjectName(QStringLiteral("newWindowAction"));
    file->addAction(tr("&Attach to uwbd..."), this, [this] { attachToUwbd(); })
        ->setObjectName(QStringLiteral("attachUwbdAction"));
    file->addSeparator();
    // The site file that the map's anchors editor works on (FloorMap, SiteDocument).
    file->addAction(tr("&Open site..."), this,
                    [this] {
                        // Shows the map's tab first, so that the user sees the map the chosen site
                        // is loaded into.
                        tabs_->setCurrentWidget(rtls_panel_);
                        rtls_panel_->floorMap()->chooseSiteToOpen();
                    })
        ->setObjectName(QStringLiteral("openSiteAction"));
    QAction* save_site =
        file->addAction(tr("&Save site"), this, [this] { rtls_panel_->floorMap()->saveSite(); });
    save_site->setShortcut(QKeySequence::Save);
    save_site->setObjectName(QStringLiteral("saveSiteAction"));
    file->addAction(tr("Save site &as..."), this,
                    [this] { rtls_panel_->floorMap()->chooseSiteToSave(); })
        ->setObjectName(QStringLiteral("saveSiteAsAction"));
    file->addSeparator();
    QAction* close_window = file->addAction(tr("&Close window"), this, &QWidget::close);
    close_window->setShortcut(QKeySequence::Close);
    file->addSeparator();
    QAction* quit = file->addAction(tr("&Quit"), qApp, &QApplication::closeAllWindows);
    quit->setShortcut(QKeySequence::Quit);
    QMenu* help = menu_bar_->addMenu(tr("&Help"));
    help->addAction(tr("&About"), this, &MainWindow::showAbout)
        ->setObjectName(QStringLiteral("aboutAction"));
}

void MainWindow::showAbout() {
    QMessageBox::about(this, tr("About the UWB console"), aboutText());
}

// A dialog that is still open is found among the window's children and raised instead of a second
// one being made. It deletes itself when closed, so callers must not keep the returned pointer
// beyond that.
AttachDialog* MainWindow::attachToUwbd() {
    auto* dialog = findChild<AttachDialog*>();
    if (dialog == nullptr) {
        dialog = new AttachDialog(this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
    }
    dialog->show();
    dialog->raise();
    return dialog;
}

// The new window has no parent and deletes itself when closed, so it can outlive this one and the
// caller does not own it.
MainWindow* MainWindow::openNewWindow() {
    auto* window = new MainWindow(makeConsolePort(), nullptr);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->move(pos() + QPoint(40, 40));
    // The constructor has already fitted the window to the screen it was made on; this repeats it
    // for the screen that the present window is on.
    window->fitToScreen(screen()->availableGeometry());
    window->show();
    return window;
}

// Only notes the size; fitToScreen applies it. If the stored split is missing or restoreState
// refuses it, splitter_restored_ stays false and fitToScreen chooses the split.
void MainWindow::restoreSettings() {
    WindowMemory const memory = loadWindowMemory();
    connection_->setPath(memory.path);
    connection_->setLineSettings(memory.line);
    connection_->setAutoReconnect(memory.auto_reconnect);
    remembered_size_ = memory.size;
    if (!memory.splitter.isEmpty()) {
        splitter_restored_ = splitter_->restoreState(memory.splitter);
    }
}

void MainWindow::fitToScreen(QRect const& available) {
    // Resizes first because the split below is worked out from the new height(): at 900 the log is
    // asked to start at 200, at 700 at 0.
    resize(startingWindowSize(remembered_size_, available));
    if (!splitter_restored_) {
        // A log of several lines on a tall window; on a short one, the height goes to the panels
        // and the log starts at its least.
        splitter_->setSizes({height(), height() >= kTallWindow ? 200 : 0});
    }
}

void MainWindow::saveSettings() const {
    WindowMemory memory;
    memory.path = connection_->path();
    memory.line = connection_->lineSettings();
    memory.auto_reconnect = connection_->autoReconnect();
    memory.size = size();
    memory.splitter = splitter_->saveState();
    saveWindowMemory(memory);
}

MainWindow::~MainWindow() {
    // Reads the connection panel and the splitter, so it has to run while they still exist.
    saveSettings();
    // Readers first, then the port, then the worker ends; only then do the panels go.
    for (auto* panel : device_panels_) {
        panel->stopReading();
    }
    devices::DevicePort* device = &window_port_->device();
    // The port is closed within this body. The simulated devices go afterwards, as a member, and
    // the child widgets last, so a simulated device outlives the port that is open on it.
    window_port_->finish([device] { device->close(); });
}

// Starts the device and fills in its path, but does not open the port; that takes a separate
// openPort. On failure the path chosen before stays.
void MainWindow::startSimulation(SimulatedDevice device) {
    if (window_port_->isOpen() || open_busy_) {
        return;
    }
    std::string path;
    {
        // Its lines while it starts are this window's.
        LogRelay::ThreadTag const tag(window_port_->logWindow(), {});
        path = simulated_->start(device);
    }
    if (path.empty()) {
        connection_->showFailure(tr("The simulated device could not be started; see the log."));
        return;
    }
    connection_->showFailure({});
    connection_->setSimulated(device);
    connection_->setPath(QString::fromStdString(path));
    showPanelFor(device);
}

void MainWindow::showPanelFor(SimulatedDevice device) {
    // The panels stand in the order of the kinds: RTLS, beacon, remote.
    int const index = static_cast<int>(devices::kindOf(device));
    if (index < tabs_->count()) {
        tabs_->setCurrentIndex(index);
    }
}

// The path is checked here and not in openPath, since the automatic retry passes lost_path_, which
// comes from a port that was open.
void MainWindow::openPort() {
    if (window_port_->isOpen() || open_busy_) {
        return;
    }
    QString const path = connection_->path();
    if (path.isEmpty()) {
        connection_->showFailure(tr("Choose a device, type its path, or start a simulated one."));
        return;
    }
    openPath(path, false);
}

void MainWindow::openPath(QString const& path, bool automatic) {
    // An automatic retry neither clears nor sets the failure message; otherwise each attempt would
    // replace what the user is reading.
    if (!automatic) {
        connection_->showFailure({});
    }
    // Set before the job is queued, so that a timer tick or a second click during the open does
    // not queue another one.
    open_busy_ = true;
    updateStatus();
    devices::DevicePort* device = &window_port_->device();
    // Settings and path are read from the widgets here and copied into the job, because the worker
    // must not touch widgets.
    portlink::LineSettings const line = connection_->lineSettings();
    std::string const target = path.toStdString();
    window_port_->run<std::optional<devices::OpenFailure>>(
        this,
        [device, line, target] {
            LogRelay::setThreadSource(target);  // the path it is opening now
            device->setPath(target);
            device->setLine(line);
            return device->open();
        },
        [this, path, automatic](std::optional<devices::OpenFailure> failure) {
            open_busy_ = false;
            bool const opened = !failure.has_value();
            if (!opened && !automatic) {
                connection_->showFailure(QString::fromStdString(failure->message()));
            }
            // Worked out before lost_ is cleared below. If /dev/ttyUSB0 was lost and the user
            // opens /dev/ttyUSB1, this is false: the loss is over, but no panel resumes reading on
            // the other device.
            bool const back = opened && lost_ && path == lost_path_;
            if (opened) {
                for (auto* panel : device_panels_) {
                    panel->clearShownValues();
                }
                lost_ = false;
                connection_->setLost(false);
                saveSettings();
            }
            // The flags are settled before this call because updateStatus reads them and is
            // connected to the port's stateChanged. The panels resume only after it, when the port
            // is marked open.
            window_port_->setOpen(opened, opened ? path : QString());
            if (back) {
                LogRelay::ThreadTag const tag(window_port_->logWindow(), {});
                utility::logger::Logger("Console")->info("Device back: {}", path.toStdString());
                for (auto* panel : resume_panels_) {
                    panel->resumeReading();
                }
            }
            if (opened) {
                // After a failed retry the list is kept for the next attempt; after a success it
                // is dropped, so a later loss starts afresh.
                resume_panels_.clear();
            }
        });
}

// The port still counts as open while its close is pending, so without the open_busy_ check a lost
// device would be handled again on the next tick.
void MainWindow::watchDevice() {
    if (!window_port_->isOpen() || open_busy_) {
        return;
    }
    if (window_port_->device().lost()) {
        handleLostDevice();
    }
}

// The order matters: the path and the reading panels are noted before closeOnWorker stops the
// readers and its result function empties the port's path. lost_ is already true by then, which
// keeps the last values on show.
void MainWindow::handleLostDevice() {
    lost_ = true;
    lost_path_ = window_port_->path();
    resume_panels_.clear();
    for (auto* panel : device_panels_) {
        if (panel->reading()) {
            resume_panels_.push_back(panel);
        }
    }
    {
        LogRelay::ThreadTag const tag(window_port_->logWindow(), {});
        utility::logger::Logger("Console")->warn("Device lost: {}", lost_path_.toStdString());
    }
    closeOnWorker([this] { connection_->setLost(true); });
    updateStatus();
}

// Runs on each tick of the reconnect timer. A failed attempt leaves lost_ set, so the next tick
// tries again until an open succeeds or the user turns the option off.
void MainWindow::reconnectAutomatically() {
    if (lost_ && connection_->autoReconnect() && !window_port_->isOpen() && !open_busy_) {
        openPath(lost_path_, true);
    }
}

void MainWindow::closePort() {
    if (!window_port_->isOpen() || open_busy_) {
        return;
    }
    // Must be false before closeOnWorker, whose result function clears the panels' values only
    // when no device is lost.
    lost_ = false;
    connection_->setLost(false);
    closeOnWorker({});
    updateStatus();
}

void MainWindow::closeOnWorker(std::function<void()> closed) {
    open_busy_ = true;
    for (auto* panel : device_panels_) {
        // Readers are told to stop before the close is queued, since operations on the port run
        // one at a time.
        panel->stopReading();
    }
    devices::DevicePort* device = &window_port_->device();
    window_port_->run<bool>(
        this,
        [device] {
            device->close();
            return true;
        },
        [this, closed = std::move(closed)](bool) {
            open_busy_ = false;
            // After a loss the last values stay visible; openPath clears them once a port opens.
            if (!lost_) {
                for (auto* panel : device_panels_) {
                    panel->clearShownValues();
                }
            }
            if (closed) {
                closed();
            }
            window_port_->setOpen(false, {});
        });
}

// The first matching state wins: lost, then busy, then reading, then queued work. So a lost device
// shows "Device lost" even while its port is being closed, and two waiting jobs without a reader
// give "working (2 queued)".
void MainWindow::updateStatus() {
    connection_->setPortState(window_port_->isOpen(), open_busy_);
    QString text =
        window_port_->isOpen() ? tr("Open: %1").arg(window_port_->path()) : tr("Port closed");
    if (lost_) {
        text = tr("Device lost: %1").arg(lost_path_);
        if (connection_->autoReconnect()) {
            text += tr("  |  reconnecting automatically");
        }
    } else if (open_busy_) {
        // The port keeps its old state until the job's result arrives, so busy and open means
        // closing, busy and not open means opening.
        text = window_port_->isOpen() ? tr("Closing...") : tr("Opening...");
    } else if (window_port_->reader() != nullptr) {
        text += tr("  |  reading");
    } else if (window_port_->pending() > 0) {
        text += tr("  |  working (%1 queued)").arg(window_port_->pending());
    }
    status_->setText(text);
}

}  // namespace velmora::gui
