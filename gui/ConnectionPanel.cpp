/*
 * Lets the user choose a serial device and its line settings, and reports wishes as signals; it
 * opens no port itself. The open button emits a request, and the panel changes to its open or
 * closed look when its owner calls setPortState(). Failures and a lost device are likewise shown
 * on the owner's call. The choices are kept in the widgets themselves, with the item data holding
 * the values behind the texts, while open_ and lost_ decide what the open button says and asks
 * for.
 */
#include <gui/ConnectionPanel.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <portlink/SerialPortList.h>

namespace velmora::gui {

using portlink::ISerial;

// No title: the rows name themselves, and a small screen needs the height for the map.
ConnectionPanel::ConnectionPanel(QWidget* parent) : QGroupBox(parent) {
    // The order counts: layOut() and connectControls() use the widgets made before them,
    // refreshDevices() needs the device box, and setPortState() ends by bringing all controls into
    // the closed, idle state.
    createDeviceChoice();
    createLineChoice();
    createStatusLines();
    layOut();
    connectControls();
    refreshDevices();
    setPortState(false, false);
}

void ConnectionPanel::createDeviceChoice() {
    device_box_ = new QComboBox(this);
    device_box_->setObjectName(QStringLiteral("devicePath"));
    device_box_->setEditable(true);
    // A typed path stays in the edit field and is not added to the list when Enter is pressed, so
    // the list shows only what the search for ports found.
    device_box_->setInsertPolicy(QComboBox::NoInsert);
    // The width follows this fixed number of characters and not the longest description, so a
    // device with a long name does not widen the panel.
    device_box_->setMinimumContentsLength(28);
    device_box_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    device_box_->lineEdit()->setPlaceholderText(tr("/dev/ttyUSB0 or pick a device"));
    device_box_->setToolTip(tr("The serial devices present; you may also type a path"));
    refresh_button_ = new QPushButton(tr("Refresh"), this);
    refresh_button_->setToolTip(tr("List the serial devices again"));

    simulated_box_ = new QComboBox(this);
    simulated_box_->setObjectName(QStringLiteral("simulatedDevice"));
    // The enum is stored as an int, the form in which the click handler reads it and
    // setSimulated() searches for it.
    simulated_box_->addItem(tr("RTLS tracker"), static_cast<int>(SimulatedDevice::RtlsTracker));
    simulated_box_->addItem(tr("RTLS anchor"), static_cast<int>(SimulatedDevice::RtlsAnchor));
    simulated_box_->addItem(tr("Master beacon"), static_cast<int>(SimulatedDevice::MasterBeacon));
    simulated_box_->addItem(tr("Remote control"), static_cast<int>(SimulatedDevice::RemoteControl));
    simulate_button_ = new QPushButton(tr("Start simulated device"), this);
    simulate_button_->setToolTip(
        tr("Starts an emulator of the device in this program and puts its path above"));

    open_button_ = new QPushButton(tr("Open"), this);
    open_button_->setObjectName(QStringLiteral("openButton"));
    open_button_->setDefault(true);
}

void ConnectionPanel::createLineChoice() {
    baud_box_ = new QComboBox(this);
    baud_box_->setObjectName(QStringLiteral("baudrate"));
    for (unsigned int const rate : {9600u, 19200u, 38400u, 57600u, 115200u}) {
        baud_box_->addItem(QString::number(rate), rate);
    }
    // Preselects the last rate of the list, 115200. A rate added behind it would become the
    // default.
    baud_box_->setCurrentIndex(baud_box_->count() - 1);
    parity_box_ = new QComboBox(this);
    // The data of the line settings is unsigned throughout: lineSettings() reads it with toUInt()
    // and setLineSettings() searches for a uint.
    parity_box_->addItem(tr("none"), static_cast<uint>(ISerial::PARITY_NONE));
    parity_box_->addItem(tr("odd"), static_cast<uint>(ISerial::PARITY_ODD));
    parity_box_->addItem(tr("even"), static_cast<uint>(ISerial::PARITY_EVEN));
    parity_box_->addItem(tr("mark"), static_cast<uint>(ISerial::PARITY_MARK));
    parity_box_->addItem(tr("space"), static_cast<uint>(ISerial::PARITY_SPACE));
    bytesize_box_ = new QComboBox(this);
    for (uint bits = 5; bits <= 8; ++bits) {
        bytesize_box_->addItem(QString::number(bits), bits);
    }
    // The items are 5, 6, 7 and 8, so index 3 selects 8 data bits.
    bytesize_box_->setCurrentIndex(3);
    stopbits_box_ = new QComboBox(this);
    stopbits_box_->addItem(QStringLiteral("1"), static_cast<uint>(ISerial::STOPBITS_ONE));
    stopbits_box_->addItem(QStringLiteral("2"), static_cast<uint>(ISerial::STOPBITS_TWO));
    flow_box_ = new QComboBox(this);
    flow_box_->addItem(tr("none"), static_cast<uint>(ISerial::FLOWCONTROL_NONE));
    flow_box_->addItem(tr("XON/XOFF"), static_cast<uint>(ISerial::FLOWCONTROL_SOFTWARE));
    flow_box_->addItem(tr("RTS/CTS"), static_cast<uint>(ISerial::FLOWCONTROL_HARDWARE));
}

void ConnectionPanel::createStatusLines() {
    failure_label_ = new QLabel(this);
    failure_label_->setObjectName(QStringLiteral("openFailure"));
    failure_label_->setWordWrap(true);
    failure_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    failure_label_->setStyleSheet(QStringLiteral("color: #b00020;"));
    // The line keeps its place while empty, so the window below does not jump when it shows.
    failure_label_->setMinimumHeight(failure_label_->fontMetrics().height());
    auto failure_policy = failure_label_->sizePolicy();
    failure_policy.setRetainSizeWhenHidden(true);
    failure_label_->setSizePolicy(failure_policy);
    failure_label_->hide();

    lost_label_ = new QLabel(tr("Device lost"), this);
    lost_label_->setObjectName(QStringLiteral("deviceLost"));
    lost_label_->setStyleSheet(QStringLiteral("color: #b00020; font-weight: bold;"));
    lost_label_->hide();
    auto_reconnect_ = new QCheckBox(tr("Automatic reconnect"), this);
    auto_reconnect_->setObjectName(QStringLiteral("autoReconnect"));
    auto_reconnect_->setToolTip(
        tr("When the device goes away, open the same path again as soon as it is back"));
}

void ConnectionPanel::layOut() {
    auto* grid = new QGridLayout(this);
    // The window's own margins are around the panel already: its height goes to the map and log.
    QMargins margins = grid->contentsMargins();
    margins.setTop(0);
    margins.setBottom(0);
    grid->setContentsMargins(margins);
    // Each row is one box across the columns right of the names, so that the rows' widths do not
    // add up column by column: the panel is as wide as its widest row.
    auto* device_row = new QHBoxLayout;
    device_row->addWidget(device_box_, 1);
    device_row->addWidget(refresh_button_);
    device_row->addWidget(open_button_);
    grid->addWidget(new QLabel(tr("Device:"), this), 0, 0);
    // Column 0 holds the names; the row's box spans the eight columns 1 to 8.
    grid->addLayout(device_row, 0, 1, 1, 8);
    auto* simulated_row = new QHBoxLayout;
    simulated_row->addWidget(simulated_box_);
    simulated_row->addWidget(simulate_button_);
    grid->addWidget(new QLabel(tr("Simulated:"), this), 1, 0);
    auto* hint = new QLabel(tr("No hardware? Start a simulated device, then press Open."), this);
    hint->setStyleSheet(QStringLiteral("color: #555555;"));
    // A narrow window wraps the hint rather than growing for it.
    hint->setWordWrap(true);
    hint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    simulated_row->addWidget(hint, 1);
    grid->addLayout(simulated_row, 1, 1, 1, 8);

    auto* line = new QHBoxLayout;
    line->setSpacing(4);  // close enough to fit a 1024 pixel wide screen
    auto add_setting = [&](QString const& name, QComboBox* box) {
        line->addWidget(new QLabel(name, this));
        line->addWidget(box);
        line->addSpacing(4);
    };
    add_setting(tr("Baud:"), baud_box_);
    add_setting(tr("Parity:"), parity_box_);
    add_setting(tr("Data bits:"), bytesize_box_);
    add_setting(tr("Stop bits:"), stopbits_box_);
    add_setting(tr("Flow:"), flow_box_);
    line->addStretch();
    grid->addWidget(new QLabel(tr("Line:"), this), 2, 0);
    grid->addLayout(line, 2, 1, 1, 8);
    // One status row: why an open failed or that the device was lost, and the reconnect choice.
    auto* status_row = new QHBoxLayout;
    status_row->addWidget(failure_label_, 1);
    status_row->addWidget(lost_label_);
    status_row->addStretch();
    status_row->addWidget(auto_reconnect_);
    // Without a name in front, the status row starts at column 0 and so needs a span of nine to
    // end where the others do.
    grid->addLayout(status_row, 3, 0, 1, 9);
    // Column 6 lies within the span of the rows, so spare width goes to them and the column of
    // names stays narrow.
    grid->setColumnStretch(6, 1);
    grid->setVerticalSpacing(3);
}

void ConnectionPanel::connectControls() {
    connect(refresh_button_, &QPushButton::clicked, this, &ConnectionPanel::refreshDevices);
    connect(auto_reconnect_, &QCheckBox::toggled, this, [this] { emit autoReconnectChanged(); });
    // The click only asks. open_ and the button's text stay as they are until setPortState()
    // reports what happened, so a failed open needs no undoing here.
    connect(open_button_, &QPushButton::clicked, this, [this] {
        if (open_) {
            emit closeRequested();
        } else {
            emit openRequested();
        }
    });
    connect(simulate_button_, &QPushButton::clicked, this, [this] {
        emit simulationRequested(
            static_cast<SimulatedDevice>(simulated_box_->currentData().toInt()));
    });
    // Picking a listed device puts its path (not its description) into the field.
    connect(device_box_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        device_box_->setEditText(device_box_->itemData(index).toString());
    });
}

// Returns what stands in the field, typed or picked, without spaces at its ends; the result is
// empty when nothing was entered.
QString ConnectionPanel::path() const {
    return device_box_->currentText().trimmed();
}

// Changes the text only, so the path need not belong to a listed device.
void ConnectionPanel::setPath(QString const& path) {
    device_box_->setEditText(path);
}

// A device that is not in the list leaves the present choice alone.
void ConnectionPanel::setSimulated(SimulatedDevice device) {
    int const index = simulated_box_->findData(static_cast<int>(device));
    if (index >= 0) {
        simulated_box_->setCurrentIndex(index);
    }
}

// Casts the item data back to the port's own types. This is sound because each box is filled from
// those same values and always has an item selected.
portlink::LineSettings ConnectionPanel::lineSettings() const {
    portlink::LineSettings line;
    line.baud = baud_box_->currentData().toUInt();
    line.parity = static_cast<ISerial::parity_t>(parity_box_->currentData().toUInt());
    line.bytesize = static_cast<ISerial::bytesize_t>(bytesize_box_->currentData().toUInt());
    line.stopbits = static_cast<ISerial::stopbits_t>(stopbits_box_->currentData().toUInt());
    line.flowcontrol = static_cast<ISerial::flowcontrol_t>(flow_box_->currentData().toUInt());
    return line;
}

// Each setting is looked up on its own, and a value without an item leaves its box unchanged: a
// baud of 230400 is not listed, so the box keeps its rate while the parity and the rest are still
// applied.
void ConnectionPanel::setLineSettings(portlink::LineSettings const& line) {
    auto choose = [](QComboBox* box, uint value) {
        int const index = box->findData(value);
        if (index >= 0) {
            box->setCurrentIndex(index);
        }
    };
    choose(baud_box_, line.baud);
    choose(parity_box_, static_cast<uint>(line.parity));
    choose(bytesize_box_, static_cast<uint>(line.bytesize));
    choose(stopbits_box_, static_cast<uint>(line.stopbits));
    choose(flow_box_, static_cast<uint>(line.flowcontrol));
}

// The line and device can be changed only while the port is closed and nothing is under way. The
// open button is disabled only while busy, since it also has to close an open port.
void ConnectionPanel::setPortState(bool open, bool busy) {
    open_ = open;
    bool const closed_and_idle = !open && !busy;
    for (QWidget* widget :
         {static_cast<QWidget*>(device_box_), static_cast<QWidget*>(baud_box_),
          static_cast<QWidget*>(parity_box_), static_cast<QWidget*>(bytesize_box_),
          static_cast<QWidget*>(stopbits_box_), static_cast<QWidget*>(flow_box_),
          static_cast<QWidget*>(refresh_button_), static_cast<QWidget*>(simulated_box_),
          static_cast<QWidget*>(simulate_button_)}) {
        widget->setEnabled(closed_and_idle);
    }
    // An open port comes first: the button says "Close" even if lost_ is set. A closed port gives
    // "Reconnect" after a loss and "Open" otherwise.
    open_button_->setText(open ? tr("Close") : lost_ ? tr("Reconnect") : tr("Open"));
    open_button_->setEnabled(!busy);
}

// An empty text clears the message and hides the label.
void ConnectionPanel::showFailure(QString const& text) {
    failure_label_->setText(text);
    failure_label_->setVisible(!text.isEmpty());
}

void ConnectionPanel::setLost(bool lost) {
    lost_ = lost;
    lost_label_->setVisible(lost);
    // The button's text depends on lost_, so the state is applied again. Busy is not stored
    // anywhere; it is recovered from the open button, which is disabled exactly when
    // setPortState() was told busy. This needs the button to be enabled and disabled nowhere else.
    setPortState(open_, !open_button_->isEnabled());
}

bool ConnectionPanel::autoReconnect() const {
    return auto_reconnect_->isChecked();
}

void ConnectionPanel::setAutoReconnect(bool on) {
    // A change of state emits toggled, so autoReconnectChanged goes out for a call from code as
    // well as for a click; setting the present state again emits nothing.
    auto_reconnect_->setChecked(on);
}

QString ConnectionPanel::failureText() const {
    // isVisible() is also false while the panel itself is not shown, so the text is returned only
    // when the user can have it on screen.
    return failure_label_->isVisible() ? failure_label_->text() : QString();
}

void ConnectionPanel::refreshDevices() {
    // The text is saved first because clear() empties the edit field too, and the first item added
    // is then selected and writes its description there. Restoring it at the end keeps a typed
    // path, even for a device that is not present.
    QString const typed = path();
    device_box_->clear();
    for (auto const& port : portlink::listSerialPorts()) {
        device_box_->addItem(QString::fromStdString(portlink::describeSerialPort(port)),
                             QString::fromStdString(port.path));
    }
    device_box_->setEditText(typed);
}

}  // namespace velmora::gui
