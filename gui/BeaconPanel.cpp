/*
 * Builds a column of setting editors beside a live position view and turns the buttons into work
 * handed to the window port. Settings go through command(), whose outcome comes back to a callback
 * that may update an editor or label. Reading creates a session whose callback copies each point
 * over to the GUI thread, where showPosition() feeds the labels, the plot, the gap watch and the
 * value age. Stopping goes through the worker first and then back to the GUI thread, which drops
 * the session. updateControls() derives each button's state from the port, the session and the
 * fields, so it runs again whenever a field changes.
 */
#include <gui/BeaconPanel.h>

#include <cmath>
#include <exception>

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <devices/BeaconExchange.h>
#include <devices/BeaconInformation.h>
#include <devices/BeaconSession.h>
#include <logger/Logger.h>
#include <messages/BeaconPointMessage.h>
#include <tandry/TandryMasterBeacon.h>

#include <gui/ConsoleSettings.h>
#include <gui/LogRelay.h>
#include <gui/OptionalSpinBox.h>
#include <gui/PolarView.h>
#include <gui/ValueAge.h>
#include <gui/WindowPort.h>

namespace velmora::gui {

namespace {

// The beacon does not report these settings: a spin box starts empty until the user enters one.
QSpinBox* makeSpinBox(int minimum, int maximum, QWidget* parent) {
    return new OptionalSpinBox(minimum, maximum, parent);
}

// An empty box is recognised by standing at its own minimum(), so that one value cannot be sent
// with a Set button. Code that changes the range of a box also changes what counts as empty here.
bool hasValue(QSpinBox const* box) {
    return box->value() != box->minimum();
}

}  // namespace

// All four boxes are built before any signal is connected. updateControls() touches widgets from
// each box, and their pointers have no initial value, so nothing may trigger it before the last
// builder has run. The driver is built on answers_, which must therefore stay declared before
// beacon_ in the class: members are initialised in the order of declaration.
BeaconPanel::BeaconPanel(WindowPort* window_port, QWidget* parent)
    : DevicePanel(window_port, parent),
      answers_(window_port->device().beaconPort()),
      beacon_(std::make_shared<TandryMasterBeacon>(answers_)) {
    setObjectName(QStringLiteral("beaconPanel"));
    auto* device_box = buildDeviceBox();
    auto* beacons_box = buildBeaconsBox();
    auto* rs485_box = buildRs485Box();
    auto* position_box = buildPositionBox();
    // The settings scroll on a small screen instead of squeezing their editors.
    auto* settings = new QWidget;
    auto* settings_column = new QVBoxLayout(settings);
    settings_column->setContentsMargins(0, 0, 0, 0);
    // The builders made the boxes children of the panel; adding them to this layout moves them
    // under the settings widget, so they scroll with it.
    settings_column->addWidget(device_box);
    settings_column->addWidget(beacons_box);
    settings_column->addWidget(rs485_box);
    // The stretch takes the spare height: the boxes stay together at the top and the result line
    // sits at the bottom.
    settings_column->addStretch();
    settings_column->addWidget(result_);
    placeBesideSettings(settings, position_box);

    connectButtons();
    // This is an assumption, not something read from the beacon. Afterwards only an acknowledged
    // setOutputMode() changes the text.
    mode_label_->setText(tr("expecting binary frames"));
    auto* gap_timer = new QTimer(this);
    gap_timer->setInterval(250);
    // Runs whether or not a session is reading, because the age of the last value goes on growing
    // after the reports end. With a tick each 250 ms, a gap is noticed up to about a quarter of a
    // second after it has become one.
    connect(gap_timer, &QTimer::timeout, this, [this] {
        auto const now = FrameGap::Clock::now();
        // The order of the conditions matters: the gap watch is asked only while a session is
        // reading and not being stopped, so the silence after a stop is not taken for a gap.
        bool const current = reader_ && !stopping_ && !gap_.check(now);
        age_->update(now, current);
    });
    gap_timer->start();
    updateControls();
}

QGroupBox* BeaconPanel::buildDeviceBox() {
    auto* device_box = new QGroupBox(tr("Device"), this);
    info_button_ = new QPushButton(tr("Read information"), device_box);
    info_button_->setObjectName(QStringLiteral("beaconReadInformation"));
    info_label_ = new QLabel(tr("(not read)"), device_box);
    info_label_->setObjectName(QStringLiteral("beaconInformation"));
    // The answer is one text of unknown length: it wraps instead of widening the column, and can
    // be selected for copying.
    info_label_->setWordWrap(true);
    info_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text_mode_button_ = new QPushButton(tr("Text"), device_box);
    binary_mode_button_ = new QPushButton(tr("Binary"), device_box);
    mode_label_ = new QLabel(device_box);
    mode_label_->setObjectName(QStringLiteral("beaconOutputMode"));
    auto* device_form = new QFormLayout(device_box);
    device_form->addRow(info_button_, info_label_);
    auto* mode_row = new QHBoxLayout;
    mode_row->addWidget(text_mode_button_);
    mode_row->addWidget(binary_mode_button_);
    mode_row->addWidget(mode_label_, 1);
    device_form->addRow(tr("Output mode:"), mode_row);
    return device_box;
}

QGroupBox* BeaconPanel::buildBeaconsBox() {
    auto* beacons_box = new QGroupBox(tr("Beacons"), this);
    // The upper limit is the largest uint16_t, the type setSpan() casts to, so a value entered
    // here is never cut.
    span_box_ = makeSpinBox(0, 65535, beacons_box);
    span_box_->setObjectName(QStringLiteral("beaconSpanEdit"));
    span_box_->setToolTip(
        tr("Span between the two beacons, passed to the beacon as it is; "
           "0 starts the auto-calibration"));
    span_button_ = new QPushButton(tr("Set span"), beacons_box);
    calibrate_button_ = new QPushButton(tr("Auto-calibrate"), beacons_box);
    swap_box_ = new QComboBox(beacons_box);
    // The item data carries the bool that swapBeacons() takes; showInformation() searches by the
    // same data, so the two must keep one type.
    swap_box_->addItem(tr("normal order"), false);
    swap_box_->addItem(tr("swapped"), true);
    swap_box_->setPlaceholderText(tr("choose"));
    // Adding the first item to an empty combo box selects it. Going back to -1 shows the
    // placeholder and keeps the Set button disabled until an order is chosen or read.
    swap_box_->setCurrentIndex(-1);
    swap_button_ = new QPushButton(tr("Set order"), beacons_box);
    ema_box_ = makeSpinBox(0, 255, beacons_box);
    ema_box_->setObjectName(QStringLiteral("beaconEmaEdit"));
    ema_box_->setToolTip(tr("Smoothing window of the position (exponential moving average)"));
    ema_button_ = new QPushButton(tr("Set EMA window"), beacons_box);
    ema_button_->setObjectName(QStringLiteral("beaconSetEma"));
    auto* beacons_grid = new QGridLayout(beacons_box);
    beacons_grid->addWidget(new QLabel(tr("Span:"), beacons_box), 0, 0);
    beacons_grid->addWidget(span_box_, 0, 1);
    beacons_grid->addWidget(span_button_, 0, 2);
    beacons_grid->addWidget(calibrate_button_, 0, 3);
    beacons_grid->addWidget(new QLabel(tr("Order:"), beacons_box), 1, 0);
    beacons_grid->addWidget(swap_box_, 1, 1);
    beacons_grid->addWidget(swap_button_, 1, 2);
    beacons_grid->addWidget(new QLabel(tr("EMA window:"), beacons_box), 2, 0);
    beacons_grid->addWidget(ema_box_, 2, 1);
    beacons_grid->addWidget(ema_button_, 2, 2);
    return beacons_box;
}

QGroupBox* BeaconPanel::buildRs485Box() {
    auto* rs485_box = new QGroupBox(tr("RS485"), this);
    rs485_baud_box_ = new QComboBox(rs485_box);
    rs485_baud_box_->setEditable(true);
    // These rates are suggestions: the box is editable, and updateControls() accepts any text that
    // reads as an unsigned number.
    for (auto const* rate : {"9600", "19200", "38400", "57600", "115200", "230400", "460800"}) {
        rs485_baud_box_->addItem(QString::fromLatin1(rate));
    }
    // Clears the rate that was selected when the first item was added, so that 9600 does not look
    // like the beacon's present setting.
    rs485_baud_box_->setCurrentIndex(-1);
    rs485_baud_box_->lineEdit()->setPlaceholderText(tr("baud"));
    rs485_parity_box_ = new QComboBox(rs485_box);
    // The parity is stored as an int because the click handler reads it back with toInt() and
    // showInformation() looks it up as an int.
    rs485_parity_box_->addItem(tr("none"), static_cast<int>(TandryMasterBeacon::RS485_PARITY_NONE));
    rs485_parity_box_->addItem(tr("odd"), static_cast<int>(TandryMasterBeacon::RS485_PARITY_ODD));
    rs485_parity_box_->addItem(tr("even"), static_cast<int>(TandryMasterBeacon::RS485_PARITY_EVEN));
    rs485_parity_box_->setPlaceholderText(tr("choose"));
    rs485_parity_box_->setCurrentIndex(-1);
    rs485_button_ = new QPushButton(tr("Set line"), rs485_box);
    slave_box_ = makeSpinBox(0, 255, rs485_box);
    slave_button_ = new QPushButton(tr("Set slave id"), rs485_box);
    auto* rs485_grid = new QGridLayout(rs485_box);
    rs485_grid->addWidget(new QLabel(tr("Baud:"), rs485_box), 0, 0);
    rs485_grid->addWidget(rs485_baud_box_, 0, 1);
    rs485_grid->addWidget(new QLabel(tr("Parity:"), rs485_box), 0, 2);
    rs485_grid->addWidget(rs485_parity_box_, 0, 3);
    rs485_grid->addWidget(rs485_button_, 0, 4);
    rs485_grid->addWidget(new QLabel(tr("Slave id:"), rs485_box), 1, 0);
    rs485_grid->addWidget(slave_box_, 1, 1);
    rs485_grid->addWidget(slave_button_, 1, 4);
    return rs485_box;
}

QGroupBox* BeaconPanel::buildPositionBox() {
    auto* position_box = new QGroupBox(tr("Position of the remote"), this);
    read_button_ = new QPushButton(tr("Start reading"), position_box);
    read_button_->setObjectName(QStringLiteral("beaconReadButton"));
    distance_label_ = new QLabel(QStringLiteral("-"), position_box);
    distance_label_->setObjectName(QStringLiteral("beaconDistance"));
    angle_label_ = new QLabel(QStringLiteral("-"), position_box);
    angle_label_->setObjectName(QStringLiteral("beaconAngle"));
    count_label_ = new QLabel(QStringLiteral("0"), position_box);
    age_label_ = new QLabel(position_box);
    age_label_->setObjectName(QStringLiteral("beaconAge"));
    // With an ignored width hint, a longer age text cannot widen the window; the label gets its
    // room from the stretch of column 5 below.
    age_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    view_ = new PolarView(position_box);
    view_->setMinimumSize(160, 160);  // a small screen shows the plot smaller, not cut off
    // Two rows, so that the angle and the button fit a narrow window.
    auto* numbers = new QGridLayout;
    numbers->addWidget(read_button_, 0, 0, 2, 1);
    numbers->addWidget(new QLabel(tr("Distance:"), position_box), 0, 1);
    numbers->addWidget(distance_label_, 0, 2);
    numbers->addWidget(new QLabel(tr("Reports:"), position_box), 0, 3);
    numbers->addWidget(count_label_, 0, 4);
    numbers->addWidget(age_label_, 0, 5);
    numbers->addWidget(new QLabel(tr("Angle:"), position_box), 1, 1);
    numbers->addWidget(angle_label_, 1, 2, 1, 3);
    numbers->setColumnStretch(5, 1);
    numbers->setHorizontalSpacing(10);
    // The list holds the widgets that grey out together. They are passed as pointers, so this line
    // has to come after all of them, and the age label, have been created.
    age_ = new ValueAge(age_label_, {distance_label_, angle_label_, view_}, this);
    auto* position_layout = new QVBoxLayout(position_box);
    position_layout->addLayout(numbers);
    position_layout->addWidget(view_, 1);
    return position_box;
}

// Each handler reads its field at the moment of the click, so no copy of the settings is kept
// between the editors and the commands.
void BeaconPanel::connectButtons() {
    connect(info_button_, &QPushButton::clicked, this, &BeaconPanel::readInformation);
    connect(text_mode_button_, &QPushButton::clicked, this, [this] { setOutputMode(false); });
    connect(binary_mode_button_, &QPushButton::clicked, this, [this] { setOutputMode(true); });
    connect(span_button_, &QPushButton::clicked, this, [this] { setSpan(span_box_->value()); });
    connect(calibrate_button_, &QPushButton::clicked, this, &BeaconPanel::autoCalibrateSpan);
    // With nothing chosen, currentData() is invalid and toBool() would give false, the normal
    // order. The button is disabled at index -1, so that default is not sent by a click.
    connect(swap_button_, &QPushButton::clicked, this,
            [this] { swapBeacons(swap_box_->currentData().toBool()); });
    connect(ema_button_, &QPushButton::clicked, this, [this] { setEmaWindow(ema_box_->value()); });
    connect(rs485_button_, &QPushButton::clicked, this, [this] {
        setRs485Parameters(rs485_baud_box_->currentText().toUInt(),
                           rs485_parity_box_->currentData().toInt());
    });
    connect(slave_button_, &QPushButton::clicked, this,
            [this] { setRs485SlaveId(slave_box_->value()); });
    // reading() stays true until a stop has finished, so a click during that time leads to
    // stopReading(), which ignores it, and not to a second session.
    connect(read_button_, &QPushButton::clicked, this, [this] {
        if (reading()) {
            stopReading();
        } else {
            startReading();
        }
    });
    // A Set button is offered once its field holds a value.
    for (auto* box : {span_box_, ema_box_, slave_box_}) {
        connect(box, qOverload<int>(&QSpinBox::valueChanged), this, [this] { updateControls(); });
        explainCorrections(box);
    }
    for (auto* box : {swap_box_, rs485_parity_box_}) {
        connect(box, qOverload<int>(&QComboBox::currentIndexChanged), this,
                [this] { updateControls(); });
    }
    // Follows the text and not the index, because a typed rate need not match a listed item.
    connect(rs485_baud_box_, &QComboBox::currentTextChanged, this, [this] { updateControls(); });
}

BeaconPanel::~BeaconPanel() = default;

QString BeaconPanel::information() const {
    return info_label_->text();
}

QString BeaconPanel::outputMode() const {
    return mode_label_->text();
}

// Runs one setting on the worker and then hands its success to after, which may be empty. The
// operation can be called more than once for a single command, so it must be repeatable and must
// not touch widgets.
void BeaconPanel::command(QString const& what, std::function<bool(TandryMasterBeacon&)> operation,
                          std::function<void(bool)> after) {
    // The worker gets its own shared pointers and does not reach through the panel, so the driver
    // and its port live as long as the queued work does.
    auto beacon = beacon_;
    auto port = answers_;
    runOperation(
        what,
        [beacon, port, operation] {
            // The beacon keeps reporting positions: each try starts on an emptied input, and a
            // report in front of the acknowledgement makes the setting go again.
            return devices::sendBeaconSetting(*port, [&] { return operation(*beacon); });
        },
        std::move(after));
}

// Fetches the information text on the worker; the second function then shows it. An empty text is
// the sign of failure: the label says so, and the editors keep their values.
void BeaconPanel::readInformation() {
    auto beacon = beacon_;
    auto port = answers_;
    showResult(tr("Read information: running..."), true);
    window_port_->run<std::string>(
        this, [beacon, port] { return devices::requestBeaconInformation(*port, *beacon); },
        [this](std::string const& text) {
            bool const ok = !text.empty();
            info_label_->setText(ok ? QString::fromStdString(text).trimmed() : tr("(no answer)"));
            if (ok) {
                // Filling the editors fires their change signals, so the Set buttons of the
                // settings just read become available without a separate updateControls().
                showInformation(devices::parseBeaconInformation(text));
            }
            showResult(ok ? tr("Read information: done") : tr("Read information: failed"), ok);
        });
}

void BeaconPanel::showInformation(devices::BeaconInformation const& info) {
    // The editors show what the line names; a setting it does not name keeps what the box holds.
    if (info.span) {
        span_box_->setValue(*info.span);
    }
    if (info.ema_window) {
        ema_box_->setValue(*info.ema_window);
    }
    if (info.swapped) {
        // A value without a matching item gives index -1, which shows the box as not chosen.
        swap_box_->setCurrentIndex(swap_box_->findData(*info.swapped));
    }
    // Rate and parity are sent together by one command, so they are also filled in together: a
    // line that names just one of them changes neither editor.
    if (info.rs485_baud && info.rs485_parity) {
        rs485_baud_box_->setCurrentText(QString::number(*info.rs485_baud));
        rs485_parity_box_->setCurrentIndex(
            rs485_parity_box_->findData(static_cast<int>(*info.rs485_parity)));
    }
    if (info.rs485_slave_id) {
        slave_box_->setValue(*info.rs485_slave_id);
    }
}

// The label follows the beacon's acknowledgement, not the click: after a failed command it still
// names the mode expected before.
void BeaconPanel::setOutputMode(bool binary) {
    command(
        binary ? tr("Binary output") : tr("Text output"),
        [binary](TandryMasterBeacon& beacon) {
            return binary ? beacon.printoutModeBin() : beacon.printoutModeText();
        },
        [this, binary](bool ok) {
            if (ok) {
                mode_label_->setText(binary ? tr("expecting binary frames")
                                            : tr("expecting text lines"));
            }
        });
}

// The value must lie in 0 to 65535, since the cast keeps the low sixteen bits: 65536 would go out
// as 0, which starts the auto-calibration instead of setting a span.
void BeaconPanel::setSpan(int span) {
    command(
        tr("Span %1").arg(span),
        [span](TandryMasterBeacon& beacon) {
            return beacon.setBeaconsSpan(static_cast<uint16_t>(span));
        },
        [this, span](bool ok) { showAcknowledged(ok, span_box_, span); });
}

// Matters when a setter is called without its button: the editor then takes over the sent value.
// After a click the box usually holds it already, and setting an equal value emits no signal.
void BeaconPanel::showAcknowledged(bool ok, QSpinBox* box, int value) {
    // What the beacon acknowledged is known from now on, as if it had been read.
    if (ok) {
        box->setValue(value);
    }
}

// No callback is given: the beacon works out the span itself, so there is no number to put into
// the editor, and the span box keeps what it had.
void BeaconPanel::autoCalibrateSpan() {
    command(tr("Span auto-calibration"),
            [](TandryMasterBeacon& beacon) { return beacon.spanAutoCalibrate(); });
}

void BeaconPanel::swapBeacons(bool swap) {
    command(swap ? tr("Beacons swapped") : tr("Beacons in normal order"),
            [swap](TandryMasterBeacon& beacon) { return beacon.swapBeacons(swap); });
}

// The value must lie in 0 to 255, the range of the box, because the cast to uint8_t keeps the low
// eight bits: 256 would go out as 0.
void BeaconPanel::setEmaWindow(int window) {
    command(
        tr("EMA window %1").arg(window),
        [window](TandryMasterBeacon& beacon) {
            return beacon.setEMAWindow(static_cast<uint8_t>(window));
        },
        [this, window](bool ok) { showAcknowledged(ok, ema_box_, window); });
}

// The parity must be the number of one of the driver's rs485_parity values, as stored in the item
// data; it is cast back without a check.
void BeaconPanel::setRs485Parameters(unsigned int baudrate, int parity) {
    command(tr("RS485 line %1").arg(baudrate), [baudrate, parity](TandryMasterBeacon& beacon) {
        return beacon.setRS485_Parameters(baudrate,
                                          static_cast<TandryMasterBeacon::rs485_parity>(parity));
    });
}

// As with the EMA window, the cast to uint8_t needs a slave id from 0 to 255, which is what the
// box allows.
void BeaconPanel::setRs485SlaveId(int slave_id) {
    command(
        tr("RS485 slave id %1").arg(slave_id),
        [slave_id](TandryMasterBeacon& beacon) {
            return beacon.setRS485_SlaveId(static_cast<uint8_t>(slave_id));
        },
        [this, slave_id](bool ok) { showAcknowledged(ok, slave_box_, slave_id); });
}

// Takes the port's input for this panel and starts a new session. Does nothing while a session
// exists, including one that is still stopping, or while the port allows no commands.
void BeaconPanel::startReading() {
    if (reading() || !window_port_->commandsAllowed()) {
        return;
    }
    positions_ = 0;
    unreadable_ = 0;
    view_->clear();
    // Ownership is claimed on the GUI thread before the session is queued, so no command can be
    // offered between this call and the start on the worker.
    window_port_->setReader(this);
    gap_.start(FrameGap::Clock::now(), window_port_->logWindow(),
               window_port_->path().toStdString());
    showResult(tr("Reading positions"), true);
    // The logger is shared with the callback below, so it lives as long as the session that may
    // still write to it.
    auto log = std::make_shared<utility::logger::Logger>("BeaconPanel");
    // The reading thread's later lines are this window's, about its port.
    auto const window = window_port_->logWindow();
    std::string const source = window_port_->path().toStdString();
    reader_ = std::make_shared<devices::BeaconSession>(
        answers_, beacon_, devices::SessionSettings{}, kConsoleReadTimeout,
        [this, window, source](PolarPoint2D const& point) {
            // This callback runs on the session's thread, so the tags are set there and not on the
            // GUI thread.
            LogRelay::setThreadTags(window, source);
            float const distance = point.distance;
            float const angle = point.angle;
            // Widgets may be touched on the GUI thread only, so the two numbers are copied and
            // queued to it. With the panel as context object, Qt drops calls still waiting when
            // the panel is destroyed.
            QMetaObject::invokeMethod(
                this, [this, distance, angle] { showPosition(distance, angle); },
                Qt::QueuedConnection);
        },
        [log, window, source](std::string const& conversion_fault) {
            LogRelay::setThreadTags(window, source);
            if (!conversion_fault.empty()) {
                // A text line without a number.
                (*log)->warn("Position line not understood: {}", conversion_fault);
            }
        });
    stopping_ = false;
    // On the worker, after the commands before it; the session reads on a thread of its own.
    window_port_->run([reader = reader_] { reader->startReading(); });
    updateControls();
}

// Stops in two steps: the worker stops the session, then a queued call on the GUI thread clears
// the state. Until that call runs, reader_ stays set and stopping_ is true, which blocks both a
// second stop and a new start.
void BeaconPanel::stopReading() {
    if (!reader_ || stopping_) {
        return;
    }
    stopping_ = true;
    window_port_->run([this, reader = reader_] {
        reader->stopReading(false);
        QMetaObject::invokeMethod(
            this,
            [this, reader] {
                // Only the session this stop was meant for is dropped, and likewise the port is
                // released only if this panel still holds it.
                if (reader_ == reader) {
                    reader_.reset();
                    stopping_ = false;
                    gap_.stop();
                }
                if (window_port_->reader() == this) {
                    window_port_->setReader(nullptr);
                }
                // Positions queued before this call are shown before it runs, so they are included
                // in the number.
                showResult(tr("Reading stopped after %1 positions").arg(positions_), true);
            },
            Qt::QueuedConnection);
    });
    updateControls();
}

void BeaconPanel::showPosition(float distance, float angle) {
    ++positions_;
    auto const now = FrameGap::Clock::now();
    // The gap watch and the age get the same instant, so they agree on when the last position
    // came.
    gap_.frame(now);
    age_->fresh(now);
    // The numbers as uwbd and uwbctl write them.
    PolarPoint2D const point{distance, angle};
    distance_label_->setText(tr("%1 m").arg(QString::fromStdString(messages::distanceText(point))));
    angle_label_->setText(tr("%1° (%2 rad)")
                              .arg(QString::fromStdString(messages::angleDegreesText(point)))
                              .arg(QString::fromStdString(messages::angleText(point))));
    count_label_->setText(QString::number(positions_));
    view_->addPoint(distance, angle);
}

// Empties the display without touching the session: if one is reading, the next position fills the
// labels again and counts from 1.
void BeaconPanel::clearShownValues() {
    distance_label_->setText(QStringLiteral("-"));
    angle_label_->setText(QStringLiteral("-"));
    positions_ = 0;
    count_label_->setText(QStringLiteral("0"));
    view_->clear();
    age_->clear();
}

bool BeaconPanel::valuesStale() const {
    return age_->stale();
}

QString BeaconPanel::distanceShown() const {
    return distance_label_->text();
}

void BeaconPanel::forgetReadValues() {
    // Only the information text is forgotten; the editors keep their values, so a setting can be
    // sent again without typing it anew.
    info_label_->setText(tr("(not read)"));
}

void BeaconPanel::updateControls() {
    bool const commands = window_port_->commandsAllowed();
    for (QWidget* widget :
         {static_cast<QWidget*>(info_button_), static_cast<QWidget*>(text_mode_button_),
          static_cast<QWidget*>(binary_mode_button_), static_cast<QWidget*>(calibrate_button_)}) {
        widget->setEnabled(commands);
    }
    // The rate counts as given when the whole text is an unsigned number: "115200" passes, while
    // an empty field or "9600 baud" keeps the button disabled.
    bool baud_given = false;
    rs485_baud_box_->currentText().toUInt(&baud_given);
    span_button_->setEnabled(commands && hasValue(span_box_));
    ema_button_->setEnabled(commands && hasValue(ema_box_));
    slave_button_->setEnabled(commands && hasValue(slave_box_));
    swap_button_->setEnabled(commands && swap_box_->currentIndex() >= 0);
    rs485_button_->setEnabled(commands && baud_given && rs485_parity_box_->currentIndex() >= 0);
    // For the panel that holds the input, the button must stay usable although commands are
    // blocked, or reading could not be stopped. It is disabled while a stop is under way and
    // before the session exists. For any other panel it follows the commands.
    bool const mine = window_port_->reader() == this;
    read_button_->setText(mine ? tr("Stop reading") : tr("Start reading"));
    read_button_->setEnabled(mine ? reader_ != nullptr && !stopping_ : commands);
}

}  // namespace velmora::gui
