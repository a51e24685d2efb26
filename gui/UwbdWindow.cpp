/*
 * Shows one device held by uwbd and lets the user change its settings, with one set of panels for
 * "rtls" devices and another for the rest. Positions come from UwbdAttachment's signals through
 * showFrame or showPoint into tookFrame, whose arrival times feed the rate and the age of the
 * values. Buttons go through runOperation, which remembers the name in own_operations_, and the
 * outcome returns twice: as the answer in showAnswer and as the watched copy in showOperationSeen.
 * updateControls decides which buttons can be pressed and has to run after a change to the state,
 * the pending count or a field. Everything here runs on the GUI thread.
 */
#include <gui/UwbdWindow.h>

#include <algorithm>
#include <array>

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <messages/BeaconPointMessage.h>
#include <messages/NumberText.h>
#include <tandry/PolarPoint2D.h>

#include <gui/FloorMap.h>
#include <gui/OptionalSpinBox.h>
#include <gui/PolarView.h>
#include <gui/TopView.h>
#include <gui/TrackerFrameView.h>
#include <gui/ValueAge.h>

namespace velmora::gui {

namespace {

using Json = nlohmann::ordered_json;

// The rate is the positions of this last span, per second, as the local panels count it.
constexpr std::chrono::milliseconds kRateWindow(10000);
// The rate is refreshed by a timer and not by the frames, so that it falls to 0.0 and the age
// keeps counting after the frames stop.
constexpr int kRateRefreshMs = 250;
constexpr int kLatestDelayMs = 33;

// A JSON object as "key: value" lines; anything else as its text.
QString linesOf(Json const& value) {
    // The object {"ms": 300, "label": "A2B"} gives the lines "ms: 300" and "label: A2B". Strings
    // are taken out with get because dump() would put them in quotes. Null gives an empty text,
    // and an array comes out as one line of JSON.
    if (!value.is_object()) {
        return value.is_null() ? QString() : QString::fromStdString(value.dump());
    }
    QStringList lines;
    for (auto const& [key, item] : value.items()) {
        QString const shown = item.is_string() ? QString::fromStdString(item.get<std::string>())
                                               : QString::fromStdString(item.dump());
        lines << QStringLiteral("%1: %2").arg(QString::fromStdString(key), shown);
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

// The kind is looked at once, in tracker_: any kind other than "rtls" gets the beacon panels. The
// build methods create the widgets that the slots write to, so they run before showState() at the
// end.
UwbdWindow::UwbdWindow(QString const& socket, UwbdDevice const& device, QWidget* parent)
    : QWidget(parent),
      attachment_(new UwbdAttachment(socket, device.name, this)),
      tracker_(device.kind == QLatin1String("rtls")),
      state_(new QLabel(this)),
      result_(new QLabel(this)),
      values_(new QPlainTextEdit(this)),
      rate_timer_(new QTimer(this)),
      latest_timer_(new QTimer(this)) {
    setWindowTitle(tr("%1 through uwbd (%2)").arg(device.name, socket));
    state_->setObjectName(QStringLiteral("uwbdState"));
    result_->setObjectName(QStringLiteral("uwbdResult"));
    result_->setWordWrap(true);
    // Keeps a line's height free while there is no result, so the panels above do not shift when
    // the first one appears.
    result_->setMinimumHeight(result_->fontMetrics().height());
    result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    values_->setObjectName(QStringLiteral("uwbdValues"));
    values_->setReadOnly(true);
    values_->setPlainText(tr("not read"));

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    auto* column = new QWidget(this);
    auto* column_layout = new QVBoxLayout(column);
    column_layout->setContentsMargins(0, 0, 0, 0);
    column_layout->addWidget(tracker_ ? buildTrackerSettings() : buildBeaconSettings());
    column_layout->addWidget(buildValuesBox(), 1);
    splitter->addWidget(column);
    splitter->addWidget(tracker_ ? buildTrackerView() : buildBeaconView());
    splitter->setStretchFactor(1, 1);

    auto* layout = new QVBoxLayout(this);
    auto* head = new QHBoxLayout();
    // The bold tag makes the label rich text, so the names are escaped; otherwise a "<" in a
    // device name would be taken as markup.
    head->addWidget(new QLabel(
        tr("<b>%1</b> (%2) held by uwbd at %3")
            .arg(device.name.toHtmlEscaped(), device.kind.toHtmlEscaped(), socket.toHtmlEscaped()),
        this));
    head->addStretch(1);
    head->addWidget(state_);
    layout->addLayout(head);
    layout->addWidget(splitter, 1);
    layout->addWidget(result_);

    // The attachment's watch thread is already running here, but it delivers through queued calls
    // to this thread, so nothing can arrive before these connections exist.
    connect(attachment_, &UwbdAttachment::stateChanged, this, &UwbdWindow::showState);
    connect(attachment_, &UwbdAttachment::trackerFrame, this, &UwbdWindow::showFrame);
    connect(attachment_, &UwbdAttachment::beaconPoint, this, &UwbdWindow::showPoint);
    connect(attachment_, &UwbdAttachment::operationAnswered, this, &UwbdWindow::showAnswer);
    connect(attachment_, &UwbdAttachment::operationSeen, this, &UwbdWindow::showOperationSeen);
    connect(attachment_, &UwbdAttachment::messagesLost, this, [this](long count) {
        result_->setText(tr("uwbd dropped %1 positions the console read too slowly").arg(count));
    });
    rate_timer_->setInterval(kRateRefreshMs);
    connect(rate_timer_, &QTimer::timeout, this, &UwbdWindow::refreshRate);
    rate_timer_->start();
    // Single shot: showFrame starts it again for the next batch of frames, and it stays idle while
    // no frames come.
    latest_timer_->setSingleShot(true);
    latest_timer_->setInterval(kLatestDelayMs);
    connect(latest_timer_, &QTimer::timeout, this, &UwbdWindow::showLatest);
    resize(1000, 700);
    // The attachment signals only changes, so the state it starts in has to be fetched. This also
    // leaves the operation buttons disabled until the device is online.
    showState();
}

UwbdWindow::~UwbdWindow() = default;

// Makes a button that updateControls manages: it is usable only while the device is online, no
// operation is pending and each box in `needs` holds a value. A button that sends an operation
// should be made here, or it stays enabled at the wrong times. The caller connects the click
// itself.
QPushButton* UwbdWindow::operationButton(QString const& text, QWidget* parent,
                                         std::vector<OptionalSpinBox*> needs) {
    auto* button = new QPushButton(text, parent);
    for (auto* box : needs) {
        // Filling or clearing a field has to re-evaluate the buttons at once. The loop runs before
        // `needs` is moved into buttons_, which leaves the vector unusable here.
        connect(box, qOverload<int>(&QSpinBox::valueChanged), this, &UwbdWindow::updateControls);
    }
    buttons_.push_back({button, std::move(needs)});
    return button;
}

QWidget* UwbdWindow::buildValuesBox() {
    auto* box = new QGroupBox(tr("Values read"), this);
    auto* layout = new QVBoxLayout(box);
    auto* read = operationButton(tracker_ ? tr("Read configuration") : tr("Read information"), box);
    connect(read, &QPushButton::clicked, this, &UwbdWindow::readConfiguration);
    layout->addWidget(read);
    layout->addWidget(values_, 1);
    return box;
}

QWidget* UwbdWindow::buildTrackerSettings() {
    auto* box = new QGroupBox(tr("Settings"), this);
    auto* form = new QFormLayout(box);

    update_box_ = new OptionalSpinBox(100, 60000, box);
    update_box_->setSingleStep(100);
    update_box_->setSuffix(tr(" ms"));
    update_box_->setObjectName(QStringLiteral("uwbdUpdateTime"));
    auto* update = operationButton(tr("Set"), box, {update_box_});
    update->setObjectName(QStringLiteral("uwbdSetUpdateTime"));
    // The value is read at the click, not when the row is built. The button is enabled only when
    // the box has a value, so an empty box is not sent.
    connect(update, &QPushButton::clicked, this, [this] { setUpdateTimeMs(update_box_->value()); });
    auto* update_row = new QHBoxLayout();
    update_row->addWidget(update_box_, 1);
    update_row->addWidget(update);
    form->addRow(tr("Update time"), update_row);

    auto* role_box = new QComboBox(box);
    // The translated text is for the user; the item data holds the fixed word that goes to uwbd,
    // so a translation cannot change the request.
    role_box->addItem(tr("Anchor"), QStringLiteral("anchor"));
    role_box->addItem(tr("Tracker"), QStringLiteral("tracker"));
    auto* priority_box = new OptionalSpinBox(0, 65535, box);
    priority_box->setPrefix(tr("priority "));
    auto* role = operationButton(tr("Set"), box, {priority_box});
    connect(role, &QPushButton::clicked, this, [this, role_box, priority_box] {
        runOperation(QStringLiteral("rtls.set.role"),
                     {{"role", role_box->currentData().toString().toStdString()},
                      {"priority", priority_box->value()}});
    });
    auto* role_row = new QHBoxLayout();
    role_row->addWidget(role_box, 1);
    role_row->addWidget(priority_box, 1);
    role_row->addWidget(role);
    form->addRow(tr("Role"), role_row);

    // Millimetres, as the anchors take them.
    auto millimetres = [box] { return new OptionalSpinBox(-1000000, 1000000, box); };
    auto* position_row = new QHBoxLayout();
    // The three axes go out as one operation, so the button needs all of them filled: with x and y
    // set but z empty it stays disabled.
    std::array<OptionalSpinBox*, 3> const axes{millimetres(), millimetres(), millimetres()};
    for (auto* axis : axes) {
        position_row->addWidget(axis, 1);
    }
    auto* position = operationButton(tr("Set"), box, {axes.begin(), axes.end()});
    connect(position, &QPushButton::clicked, this, [this, axes] {
        runOperation(QStringLiteral("rtls.set.position"),
                     {{"x", axes[0]->value()}, {"y", axes[1]->value()}, {"z", axes[2]->value()}});
    });
    position_row->addWidget(position);
    form->addRow(tr("Anchor position (mm)"), position_row);
    auto* height_box = millimetres();
    auto* height = operationButton(tr("Set"), box, {height_box});
    connect(height, &QPushButton::clicked, this, [this, height_box] {
        runOperation(QStringLiteral("rtls.set.height"), {{"mm", height_box->value()}});
    });
    auto* height_row = new QHBoxLayout();
    height_row->addWidget(height_box, 1);
    height_row->addWidget(height);
    form->addRow(tr("Anchor height (mm)"), height_row);

    // Hexadecimal text as uwbd takes it ("A2B" or "0xa2b").
    auto add_hex_row = [&](QString const& name, char const* operation, char const* key) {
        auto* edit = new QLineEdit(box);
        // Six characters leave room for "0x" and four digits. The text is sent as typed.
        edit->setMaxLength(6);
        auto* set = operationButton(tr("Set"), box);
        connect(set, &QPushButton::clicked, this, [this, edit, operation, key] {
            runOperation(QString::fromLatin1(operation), {{key, edit->text().toStdString()}});
        });
        auto* row = new QHBoxLayout();
        row->addWidget(edit, 1);
        row->addWidget(set);
        form->addRow(name, row);
    };
    add_hex_row(tr("Label"), "rtls.set.label", "label");
    add_hex_row(tr("Network ID"), "rtls.set.network-id", "id");

    auto add_switch_row = [&](QString const& name, char const* operation, char const* key,
                              char const* on, char const* off, QString const& on_text,
                              QString const& off_text) {
        auto* row = new QHBoxLayout();
        for (auto [value, text] : {std::pair{on, on_text}, std::pair{off, off_text}}) {
            auto* button = operationButton(text, box);
            // `value = value` makes a copy with a name of its own, since a structured binding
            // cannot be captured directly before C++20.
            connect(button, &QPushButton::clicked, this, [this, operation, key, value = value] {
                runOperation(QString::fromLatin1(operation), {{key, value}});
            });
            row->addWidget(button);
        }
        form->addRow(name, row);
    };
    add_switch_row(tr("Initiator"), "rtls.set.initiator", "state", "on", "off", tr("On"),
                   tr("Off"));
    add_switch_row(tr("Auto positioning"), "rtls.set.aap", "state", "on", "off", tr("On"),
                   tr("Off"));
    add_switch_row(tr("LED"), "rtls.set.led", "state", "on", "off", tr("On"), tr("Off"));
    // Sends the mode as a word: the "Short" button gives {"mode": "short"}. The first word and
    // text of the call belong to the left button.
    add_switch_row(tr("Messages"), "rtls.set.message", "mode", "short", "long", tr("Short"),
                   tr("Long"));
    auto* restart = operationButton(tr("Restart device"), box);
    connect(restart, &QPushButton::clicked, this,
            [this] { runOperation(QStringLiteral("rtls.restart"), Json::object()); });
    form->addRow(restart);
    return box;
}

// Sets position_, map_ and anchors_, which exist only in a tracker's window. rate_, count_,
// age_label_ and age_ are set here or in buildBeaconView, so code for both kinds may use them
// without a test.
QWidget* UwbdWindow::buildTrackerView() {
    auto* box = new QGroupBox(tr("Positions"), this);
    auto* layout = new QVBoxLayout(box);
    auto* numbers = new QFormLayout();
    position_ = new QLabel(tr("none yet"), box);
    rate_ = new QLabel(QStringLiteral("0.0"), box);
    count_ = new QLabel(QStringLiteral("0"), box);
    numbers->addRow(tr("Position"), position_);
    numbers->addRow(tr("Frames per second"), rate_);
    numbers->addRow(tr("Frames"), count_);
    age_label_ = new QLabel(box);
    numbers->addRow(age_label_);
    layout->addLayout(numbers);
    map_ = new FloorMap(box);
    map_->view()->setMinimumHeight(100);
    layout->addWidget(map_, 1);
    anchors_ = new QTableWidget(0, 6, box);
    anchors_->setHorizontalHeaderLabels(anchorHeadings());
    anchors_->verticalHeader()->hide();
    anchors_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    anchors_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    anchors_->setMaximumHeight(150);
    layout->addWidget(anchors_);
    // Comes last because it is handed the widgets that show values, and these have to exist by
    // then.
    age_ = new ValueAge(age_label_, {position_, map_->view(), anchors_}, this);
    return box;
}

QWidget* UwbdWindow::buildBeaconSettings() {
    auto* box = new QGroupBox(tr("Settings"), this);
    auto* form = new QFormLayout(box);

    // Takes the setter as a member pointer, so that a click and a direct call of setSpan or
    // setEmaWindow send the same request.
    auto add_number_row = [&](QString const& name, OptionalSpinBox* spin,
                              void (UwbdWindow::*set)(int)) {
        auto* button = operationButton(tr("Set"), box, {spin});
        connect(button, &QPushButton::clicked, this,
                [this, spin, set] { (this->*set)(spin->value()); });
        auto* row = new QHBoxLayout();
        row->addWidget(spin, 1);
        row->addWidget(button);
        form->addRow(name, row);
    };
    span_box_ = new OptionalSpinBox(0, 65535, box);
    span_box_->setSuffix(tr(" mm"));
    add_number_row(tr("Span"), span_box_, &UwbdWindow::setSpan);
    ema_box_ = new OptionalSpinBox(0, 255, box);
    add_number_row(tr("EMA window"), ema_box_, &UwbdWindow::setEmaWindow);

    auto add_choice_row = [&](QString const& name, char const* operation, char const* key,
                              std::vector<std::pair<char const*, QString>> const& choices) {
        auto* row = new QHBoxLayout();
        for (auto const& [value, text] : choices) {
            auto* button = operationButton(text, box);
            connect(button, &QPushButton::clicked, this, [this, operation, key, value = value] {
                runOperation(QString::fromLatin1(operation), {{key, value}});
            });
            row->addWidget(button);
        }
        form->addRow(name, row);
    };
    // The same operation as setSpan, with the word "auto" in place of a number: {"span": "auto"}
    // here, {"span": 500} from the field above.
    add_choice_row(tr("Span"), "beacon.span", "span", {{"auto", tr("Auto-calibrate")}});
    add_choice_row(tr("Output"), "beacon.mode", "mode",
                   {{"text", tr("Text")}, {"binary", tr("Binary")}});
    add_choice_row(tr("Beacon order"), "beacon.swap", "state",
                   {{"off", tr("Normal")}, {"on", tr("Swapped")}});

    auto* slave_box = new OptionalSpinBox(0, 255, box);
    auto* slave = operationButton(tr("Set"), box, {slave_box});
    connect(slave, &QPushButton::clicked, this, [this, slave_box] {
        runOperation(QStringLiteral("beacon.slave-id"), {{"id", slave_box->value()}});
    });
    auto* slave_row = new QHBoxLayout();
    slave_row->addWidget(slave_box, 1);
    slave_row->addWidget(slave);
    form->addRow(tr("RS485 slave ID"), slave_row);
    auto* baud_box = new QComboBox(box);
    // The rate is kept as an int in the item data and is sent as a JSON number, while the parity
    // goes out as a word.
    for (int rate : {9600, 19200, 38400, 57600, 115200, 230400, 460800}) {
        baud_box->addItem(QString::number(rate), rate);
    }
    auto* parity_box = new QComboBox(box);
    for (char const* parity : {"none", "odd", "even"}) {
        parity_box->addItem(QString::fromLatin1(parity), QString::fromLatin1(parity));
    }
    auto* line = operationButton(tr("Set"), box);
    connect(line, &QPushButton::clicked, this, [this, baud_box, parity_box] {
        runOperation(QStringLiteral("beacon.rs485"),
                     {{"baud", baud_box->currentData().toInt()},
                      {"parity", parity_box->currentData().toString().toStdString()}});
    });
    auto* line_row = new QHBoxLayout();
    line_row->addWidget(baud_box, 1);
    line_row->addWidget(parity_box, 1);
    line_row->addWidget(line);
    form->addRow(tr("RS485 line"), line_row);
    return box;
}

// Sets distance_, angle_ and polar_, which exist only in a beacon's window; position_, map_ and
// anchors_ are not created here.
QWidget* UwbdWindow::buildBeaconView() {
    auto* box = new QGroupBox(tr("Position of the remote"), this);
    auto* layout = new QVBoxLayout(box);
    auto* numbers = new QFormLayout();
    distance_ = new QLabel(tr("none yet"), box);
    angle_ = new QLabel(box);
    rate_ = new QLabel(QStringLiteral("0.0"), box);
    count_ = new QLabel(QStringLiteral("0"), box);
    numbers->addRow(tr("Distance"), distance_);
    numbers->addRow(tr("Angle"), angle_);
    numbers->addRow(tr("Positions per second"), rate_);
    numbers->addRow(tr("Positions"), count_);
    age_label_ = new QLabel(box);
    numbers->addRow(age_label_);
    layout->addLayout(numbers);
    polar_ = new PolarView(box);
    layout->addWidget(polar_, 1);
    age_ = new ValueAge(age_label_, {distance_, angle_, polar_}, this);
    return box;
}

void UwbdWindow::runOperation(QString const& operation, Json args) {
    result_->setText(tr("%1: waiting for uwbd").arg(operation));
    // Noted before the request goes out. The answer and the watched copy travel on separate
    // connections, so either may come first, and showOperationSeen must find the name in both
    // cases.
    own_operations_.push_back(operation);
    attachment_->runOperation(operation, std::move(args));
    // Has to follow the attachment's runOperation, which raises the pending count. With the count
    // at 1 this disables the operation buttons until showAnswer runs.
    updateControls();
}

void UwbdWindow::readConfiguration() {
    // The empty object keeps "args" an object in the request; a default Json would send null.
    runOperation(tracker_ ? QStringLiteral("rtls.config") : QStringLiteral("beacon.info"),
                 Json::object());
}

void UwbdWindow::setUpdateTimeMs(int milliseconds) {
    runOperation(QStringLiteral("rtls.set.update-time"), {{"ms", milliseconds}});
}

void UwbdWindow::setSpan(int span) {
    runOperation(QStringLiteral("beacon.span"), {{"span", span}});
}

void UwbdWindow::setEmaWindow(int window) {
    runOperation(QStringLiteral("beacon.ema"), {{"window", window}});
}

QString UwbdWindow::stateShown() const {
    return state_->text();
}

QString UwbdWindow::resultShown() const {
    return result_->text();
}

QString UwbdWindow::valuesShown() const {
    return values_->toPlainText();
}

// Empty in a beacon's window, which has no position label. distanceShown and angleShown do the
// same in a tracker's window.
QString UwbdWindow::positionShown() const {
    return position_ != nullptr ? position_->text() : QString();
}

QString UwbdWindow::rateShown() const {
    return rate_->text();
}

QString UwbdWindow::distanceShown() const {
    return distance_ != nullptr ? distance_->text() : QString();
}

QString UwbdWindow::angleShown() const {
    return angle_ != nullptr ? angle_->text() : QString();
}

// Online and Connecting keep the normal colour; Lost, Offline and Gone turn bold red. Runs on each
// state change and once from the constructor.
void UwbdWindow::showState() {
    bool const online = attachment_->state() == UwbdAttachment::State::Online;
    state_->setText(attachment_->stateText());
    state_->setStyleSheet(online || attachment_->state() == UwbdAttachment::State::Connecting
                              ? QString()
                              : QStringLiteral("color: #b00020; font-weight: bold"));
    if (!online) {
        // What is still shown is what was last seen, not what the device does now.
        recent_.clear();
        // Writes a frame still held back by latest_timer_, so that the numbers left standing
        // belong to the last frame received. With recent_ empty, refreshRate then shows 0.0 and
        // reports the values as not current.
        showLatest();
        refreshRate();
    }
    updateControls();
}

void UwbdWindow::updateControls() {
    bool const usable = attachment_->state() == UwbdAttachment::State::Online &&
                        attachment_->pendingOperations() == 0;
    for (auto const& [button, needs] : buttons_) {
        // A setting's button is offered once its fields hold a value.
        bool const filled = std::all_of(needs.begin(), needs.end(),
                                        [](OptionalSpinBox* box) { return box->hasValue(); });
        button->setEnabled(usable && filled);
    }
}

// Each frame is counted and added to the map at once; only the labels and the anchor table wait
// for showLatest.
void UwbdWindow::showFrame(RtlsDevice::tracker_msg_t const& frame) {
    auto const now = std::chrono::steady_clock::now();
    tookFrame(now);
    auto const& p = frame.position;
    map_->view()->addPosition(p[0], p[1], p[2], frame.position_valid, now);
    // Replaces a frame that has not been written yet. The skipped one is still in the count,
    // because tookFrame has already raised positions_.
    latest_ = frame;
    // A fast tracker's numbers are written at most about 30 times a second.
    if (!latest_timer_->isActive()) {
        latest_timer_->start();
    }
}

void UwbdWindow::showLatest() {
    // showState calls this directly too, so a timer that is still running is stopped here.
    latest_timer_->stop();
    // Also the way out in a beacon's window, where showState calls this although position_ and
    // anchors_ were never built.
    if (!latest_) {
        return;
    }
    position_->setText(positionText(*latest_));
    showAnchors(*anchors_, *latest_);
    count_->setText(QString::number(positions_));
    // Emptied so that a later call without a new frame writes nothing.
    latest_.reset();
}

// Points are written as they come, without the delay showFrame uses for its labels and anchor
// table.
void UwbdWindow::showPoint(float distance, float angle) {
    tookFrame(std::chrono::steady_clock::now());
    // The numbers as uwbd and uwbctl write them.
    PolarPoint2D const point{distance, angle};
    distance_->setText(tr("%1 m").arg(QString::fromStdString(messages::distanceText(point))));
    angle_->setText(tr("%1° (%2 rad)")
                        .arg(QString::fromStdString(messages::angleDegreesText(point)))
                        .arg(QString::fromStdString(messages::angleText(point))));
    count_->setText(QString::number(positions_));
    polar_->addPoint(distance, angle);
}

// Shared by both kinds of device. The time is when the GUI thread handles the message, not a time
// from the device, so the rate is that of arrivals at the console.
void UwbdWindow::tookFrame(std::chrono::steady_clock::time_point now) {
    ++positions_;
    if (!recent_.empty()) {
        // Taken before the push, while back() is still the previous arrival.
        last_interval_ = now - recent_.back();
    }
    recent_.push_back(now);
    age_->fresh(now);
}

bool UwbdWindow::valuesStale() const {
    return age_->stale();
}

QString UwbdWindow::ageShown() const {
    return age_->ageText();
}

void UwbdWindow::refreshRate() {
    auto const now = std::chrono::steady_clock::now();
    // Frames are due at the pace they came at; twice that (and at least a second) without one is
    // a gap, as on a port of the console's own.
    auto const due =
        std::max<std::chrono::steady_clock::duration>(std::chrono::seconds(1), 2 * last_interval_);
    // The order of the tests matters: back() may be called only once recent_ is known not to be
    // empty.
    bool const current = attachment_->state() == UwbdAttachment::State::Online &&
                         !recent_.empty() && now - recent_.back() < due;
    age_->update(now, current);
    if (!current) {
        recent_.clear();
    }
    // Arrivals are in time order, so dropping from the front until one is within 10 s leaves just
    // the window.
    while (!recent_.empty() && now - recent_.front() > kRateWindow) {
        recent_.pop_front();
    }
    double rate = 0.0;
    if (recent_.size() >= 2) {
        std::chrono::duration<double> const span = recent_.back() - recent_.front();
        // Counts the intervals, not the frames: 11 frames spaced 100 ms apart span 1.0 s and give
        // 10 / 1.0 = 10.0. The test for zero covers arrivals with the same clock reading, which
        // would otherwise divide by zero.
        rate = span.count() > 0 ? static_cast<double>(recent_.size() - 1) / span.count() : 0.0;
    }
    rate_->setText(QString::number(rate, 'f', 1));
}

// An operation that succeeded or ended in "device_failed" keeps its entry in own_operations_ here;
// showOperationSeen takes it out when the watched copy comes.
void UwbdWindow::showAnswer(UwbdAnswer const& answer) {
    // Refused before it reached the device: watchers will not hear of it.
    if (!answer.ok && answer.error != QLatin1String("device_failed")) {
        own_operations_.removeOne(answer.operation);
    }
    if (answer.ok) {
        result_->setText(tr("%1: %2").arg(answer.operation, answer.text));
        // A reading brings its values as data; a change, the device's state read back after it.
        Json const& shown = answer.read_back.is_null() ? answer.data : answer.read_back;
        if (!shown.is_null()) {
            values_->setPlainText(linesOf(shown));
        }
        // The editors take what the device said.
        for (auto [key, box] : {std::pair{"update_time_ms", update_box_}, {"span", span_box_}}) {
            // Only one of the two boxes exists in a window, hence the null test. With
            // {"update_time_ms": 300} in `shown`, update_box_ is set to 300; a value that is
            // absent or not an integer leaves the box as it is.
            if (box != nullptr && shown.is_object() && shown.contains(key) &&
                shown[key].is_number_integer()) {
                box->setValue(shown[key].get<int>());
            }
        }
    } else {
        result_->setText(tr("%1: failed: %2").arg(answer.operation, answer.text));
    }
    // The attachment has lowered its pending count before this slot runs, so the buttons come back
    // here if the device is online and no other operation waits.
    updateControls();
}

void UwbdWindow::showOperationSeen(UwbdAnswer const& answer) {
    // The console's own operations come back here too; their answer is shown already.
    if (own_operations_.removeOne(answer.operation)) {
        return;
    }
    if (answer.ok) {
        // The data is put on one line: {"x": 1, "y": 2} reads "x: 1, y: 2". Only the result line
        // changes; the values box and the editors keep what this console last read. A failed
        // operation of another client is not shown.
        result_->setText(tr("%1 (by another client): %2")
                             .arg(answer.operation, linesOf(answer.data).replace('\n', ", ")));
    }
}

}  // namespace velmora::gui
