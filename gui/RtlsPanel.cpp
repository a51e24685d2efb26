/*
 * Lets the user read and change a positioning device's settings and watch the position stream it
 * sends. Commands run as jobs on the window port's worker; those that read or change settings hand
 * back a copy of the driver's state, and the panel shows that copy. Stream frames take another
 * path: the stream thread puts them in an inbox, and a timer on the GUI thread empties it in
 * batches into the map, track filter, zone tracker and labels. What the buttons allow follows from
 * the last configuration, the port's state and the reading and stopping flags.
 */
#include <gui/RtlsPanel.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <utility>

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <devices/RtlsReport.h>
#include <messages/NumberText.h>

#include <gui/FloorMap.h>
#include <gui/LogRelay.h>
#include <gui/OptionalSpinBox.h>
#include <gui/TopView.h>
#include <gui/TrackerFrameView.h>
#include <gui/ValueAge.h>
#include <gui/WindowPort.h>

namespace velmora::gui {

namespace {

// Pause after each acknowledgement and report, as the devices need between commands.
constexpr int kAckDelayMs = 50;
// Frames are taken in (and the views repainted) at most this often.
constexpr std::chrono::milliseconds kTakeInterval(33);
// The rate is the frames of this recent span over the time they took.
constexpr std::chrono::seconds kRateWindow(10);
// The rate is 0 once no frame came for this long.
constexpr std::chrono::seconds kRateSilence(1);

QString onOff(bool on) {
    return on ? QObject::tr("on") : QObject::tr("off");
}

QString hex(uint16_t value) {
    return QString::fromStdString(messages::labelText(value));
}

// A spin box that starts empty: one step below `minimum` stands for "no value" and shows nothing.
QSpinBox* makeSpinBox(int minimum, int maximum, QWidget* parent, int base = 10) {
    return new OptionalSpinBox(minimum, maximum, parent, base);
}

// The lowest value a box can take is its empty state, not a number to send. A box made for 0 to
// 65535 therefore counts 0 as a real value, and a Set button stays off until the box leaves its
// minimum.
bool hasValue(QSpinBox const* box) {
    return box->value() != box->minimum();
}

void clearBox(QSpinBox* box) {
    box->setValue(box->minimum());
}

}  // namespace

// Copies what the driver reports through its accessors into a plain value. The jobs call this on
// the worker after their command, so the GUI thread works with the copy and does not read the
// driver while a later job changes it.
RtlsConfig RtlsConfig::of(RtlsDevice const& device) {
    RtlsConfig config;
    config.device_type = device.deviceType();
    config.firmware_version = device.firmwareVersion();
    config.serial_id = device.serialId();
    config.initiator_mode = device.initiatorMode();
    config.device_priority = device.devicePriority();
    config.device_label = device.deviceLabel();
    config.network_id = device.networkId();
    config.update_time_ms = device.updateTimeMs();
    config.aap_enabled = device.aapEnabled();
    config.anchor_height_mm = device.anchorHeightMm();
    config.tracker_stream_enabled = device.trackerStreamEnabled();
    config.tracker_msg_mode = device.trackerMsgMode();
    config.led_enabled = device.ledEnabled();
    config.position_x_mm = device.positionXMm();
    config.position_y_mm = device.positionYMm();
    config.position_z_mm = device.positionZMm();
    // The table's own number for a setting is the index here and in values_, so the labels and the
    // copied values line up.
    for (auto const& setting : anchornet::kRtlsSettings) {
        config.values[setting.param] = setting.value(device);
    }
    return config;
}

QPushButton* RtlsPanel::makeButton(QString const& text) {
    return new QPushButton(text, this);
}

// The boxes are built before connectSettingButtons(), which needs their editors and buttons.
// forgetReadValues() comes last because it ends in updateControls(), which touches nearly all of
// them; it leaves the panel in its starting state, with empty editors and "not read" beside the
// settings.
RtlsPanel::RtlsPanel(WindowPort* window_port, QWidget* parent)
    : DevicePanel(window_port, parent),
      device_(std::make_shared<RtlsDevice>(window_port->device().rtlsPort(), kAckDelayMs)) {
    setObjectName(QStringLiteral("rtlsPanel"));
    // The frame handler runs on the stream thread: it copies the frame into the inbox and wakes
    // the panel only when the inbox was empty.
    reader_ = std::make_shared<devices::RtlsSession>(
        window_port->device().rtlsPort(), device_, devices::SessionSettings{}, memory_,
        [this, window = window_port->logWindow()](RtlsDevice::tracker_msg_t const& frame) {
            // The stream thread's later lines are this window's, about its port.
            LogRelay::setThreadTags(window, stream_source_);
            // put() reports whether the inbox was empty, so a burst of frames posts one queued
            // call instead of one per frame. takeFrames() empties the inbox, after which the next
            // frame posts again. The call is queued because the labels and the map belong to the
            // GUI thread.
            if (inbox_.put({std::chrono::steady_clock::now(), frame})) {
                QMetaObject::invokeMethod(
                    this, [this] { frameArrived(); }, Qt::QueuedConnection);
            }
        });

    auto* config_box = buildConfigurationBox();
    auto* stream_box = buildStreamBox();
    stream_hint_ = new QLabel(
        tr("The device is streaming: switch its stream off before changing settings."), this);
    stream_hint_->setWordWrap(true);
    // Status lines keep their space when empty or hidden: nothing shifts as they come and go.
    auto hint_policy = stream_hint_->sizePolicy();
    hint_policy.setRetainSizeWhenHidden(true);
    stream_hint_->setSizePolicy(hint_policy);
    stream_hint_->hide();
    // The settings scroll on a small screen instead of squeezing their editors.
    auto* settings = new QWidget;
    auto* left = new QVBoxLayout(settings);
    left->setContentsMargins(0, 0, 0, 0);
    left->addWidget(config_box);
    left->addWidget(stream_hint_);
    left->addWidget(result_);
    left->addStretch();
    placeBesideSettings(settings, stream_box, QStringLiteral("rtlsSettingsScroll"));

    connectSettingButtons();
    rate_timer_ = new QTimer(this);
    // Runs for the panel's whole life, reading or not, so that the rate falls to 0 and the age
    // moves on after frames stop coming.
    rate_timer_->setInterval(250);
    connect(rate_timer_, &QTimer::timeout, this, &RtlsPanel::refreshRates);
    rate_timer_->start();
    take_timer_ = new QTimer(this);
    take_timer_->setSingleShot(true);
    connect(take_timer_, &QTimer::timeout, this, &RtlsPanel::takeFrames);
    forgetReadValues();
}

QGroupBox* RtlsPanel::buildConfigurationBox() {
    auto* config_box = new QGroupBox(tr("Configuration"), this);
    auto* grid = new QGridLayout(config_box);
    grid->setVerticalSpacing(3);
    grid->setHorizontalSpacing(6);
    grid->setContentsMargins(6, grid->contentsMargins().top(), 6, 6);
    // Reading comes first, where a small screen shows it without scrolling; the settings follow,
    // one row each.
    constexpr int kFirstSetting = 1;
    // A setting's number picks its row: number 0 lands in row 1, below the two buttons of row 0.
    // place() uses the same sum, so name, value, editor and buttons of one setting share a row.
    for (auto const& setting : anchornet::kRtlsSettings) {
        int const param = setting.param;
        int const row = kFirstSetting + param;
        // On one line where there is room; a narrow column wraps a long name rather than widen.
        auto* name = new QLabel(tr(setting.label) + QLatin1Char(':'), config_box);
        name->setWordWrap(true);
        grid->addWidget(name, row, 0);
        values_[param] = new QLabel(config_box);
        values_[param]->setObjectName(QStringLiteral("rtlsValue%1").arg(param));
        values_[param]->setMinimumWidth(64);
        values_[param]->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(values_[param], row, 1);
    }
    createSettingEditors(config_box);

    // Puts a setting's editor in column 2 and its buttons in column 3. Settings switched by a pair
    // of buttons have no editor and pass nullptr; their second button joins the first in the same
    // row.
    auto place = [&](int param, QWidget* editor, QWidget* button, QWidget* second = nullptr) {
        int const row = kFirstSetting + param;
        if (editor != nullptr) {
            grid->addWidget(editor, row, 2);
        }
        auto* buttons = new QHBoxLayout;
        buttons->addWidget(button);
        if (second != nullptr) {
            buttons->addWidget(second);
        }
        buttons->addStretch();
        grid->addLayout(buttons, row, 3);
    };
    place(RtlsDevice::DEVICE_TYPE, type_box_, type_button_);
    place(RtlsDevice::INITIATOR_MODE, nullptr, initiator_on_, initiator_off_);
    place(RtlsDevice::DEVICE_PRIORITY, priority_box_, priority_button_);
    place(RtlsDevice::DEVICE_LABEL, label_box_, label_button_);
    place(RtlsDevice::NETWORK_ID, network_box_, network_button_);
    place(RtlsDevice::UPDATE_TIME, update_box_, update_button_);
    place(RtlsDevice::AUTO_ANCHOR_POSITIONING, nullptr, aap_on_, aap_off_);
    place(RtlsDevice::ANCHOR_HEIGHT, height_box_, height_button_);
    place(RtlsDevice::TRACKER_STREAM_MODE, nullptr, stream_on_, stream_off_);
    place(RtlsDevice::TRACKER_MESSAGE_MODE, nullptr, msg_short_, msg_long_);
    place(RtlsDevice::LED_MODE, nullptr, led_on_, led_off_);
    grid->addWidget(x_box_, kFirstSetting + RtlsDevice::POSITION_X, 2);
    grid->addWidget(y_box_, kFirstSetting + RtlsDevice::POSITION_Y, 2);
    grid->addWidget(z_box_, kFirstSetting + RtlsDevice::POSITION_Z, 2);
    // Under the three coordinates, so that its long name does not widen the buttons' column.
    grid->addWidget(position_button_, kFirstSetting + RtlsDevice::POSITION_Z + 1, 2);
    auto* device_row = new QHBoxLayout;
    device_row->addWidget(read_config_button_);
    device_row->addWidget(restart_button_);
    device_row->addStretch();
    grid->addLayout(device_row, 0, 0, 1, 4);
    grid->setColumnStretch(3, 1);
    // The buttons are made as children of the panel; placing them in the grid is what moves them
    // under config_box. Run before that, this search would not find them.
    for (auto* button : config_box->findChildren<QPushButton*>()) {
        allowNarrow(button);
    }

    return config_box;
}

void RtlsPanel::createSettingEditors(QWidget* config_box) {
    type_box_ = new QComboBox(config_box);
    type_box_->addItem(tr("anchor"), static_cast<uint>(RtlsDevice::ANCHOR));
    type_box_->addItem(tr("tracker"), static_cast<uint>(RtlsDevice::TRACKER));
    type_box_->setPlaceholderText(tr("choose"));
    type_box_->setObjectName(QStringLiteral("rtlsTypeEdit"));
    // Priority, label and network ID go to the driver as 16-bit numbers, hence the upper bound of
    // 65535; label and network ID are typed in base 16.
    priority_box_ = makeSpinBox(0, 65535, config_box);
    label_box_ = makeSpinBox(0, 65535, config_box, 16);
    label_box_->setObjectName(QStringLiteral("rtlsLabelEdit"));
    network_box_ = makeSpinBox(0, 65535, config_box, 16);
    update_box_ = makeSpinBox(100, 60000, config_box);
    update_box_->setSingleStep(100);
    update_box_->setSuffix(QStringLiteral(" ms"));
    update_box_->setToolTip(tr("Sent in steps of 100 ms"));
    height_box_ = makeSpinBox(-1000000, 1000000, config_box);
    height_box_->setSuffix(QStringLiteral(" mm"));
    x_box_ = makeSpinBox(-10000000, 10000000, config_box);
    y_box_ = makeSpinBox(-10000000, 10000000, config_box);
    z_box_ = makeSpinBox(-10000000, 10000000, config_box);
    for (auto* box : {x_box_, y_box_, z_box_}) {
        box->setSuffix(QStringLiteral(" mm"));
    }

    // The device takes its type and priority in one command.
    type_button_ = makeButton(tr("Set"));
    priority_button_ = makeButton(tr("Set"));
    type_button_->setToolTip(tr("Sets the device type and the priority together"));
    priority_button_->setToolTip(type_button_->toolTip());
    label_button_ = makeButton(tr("Set"));
    network_button_ = makeButton(tr("Set"));
    update_button_ = makeButton(tr("Set"));
    initiator_on_ = makeButton(tr("On"));
    initiator_off_ = makeButton(tr("Off"));
    aap_on_ = makeButton(tr("On"));
    aap_off_ = makeButton(tr("Off"));
    height_button_ = makeButton(tr("Set"));
    stream_on_ = makeButton(tr("On"));
    stream_off_ = makeButton(tr("Off"));
    msg_short_ = makeButton(tr("Short"));
    msg_long_ = makeButton(tr("Long"));
    led_on_ = makeButton(tr("On"));
    led_off_ = makeButton(tr("Off"));
    position_button_ = makeButton(tr("Set position"));
    read_config_button_ = makeButton(tr("Read configuration"));
    read_config_button_->setObjectName(QStringLiteral("rtlsReadConfig"));
    restart_button_ = makeButton(tr("Restart device"));
    msg_long_->setObjectName(QStringLiteral("rtlsMessageLong"));
    position_button_->setObjectName(QStringLiteral("rtlsSetPosition"));
    stream_off_->setObjectName(QStringLiteral("rtlsStreamOff"));
}

QGroupBox* RtlsPanel::buildStreamBox() {
    // No title: its Start reading button says what it is, and the map needs the height.
    auto* stream_box = new QGroupBox(this);
    // Flat: a repaint of a number behind which the box shows draws no framed panel.
    stream_box->setFlat(true);
    read_button_ = makeButton(tr("Start reading"));
    read_button_->setObjectName(QStringLiteral("rtlsReadButton"));
    // The numbers change with every batch: labels of a fixed size change no layout, so only they
    // are repainted.
    auto const fix_size = [](QLabel* label, QString const& widest) {
        label->setFixedSize(label->fontMetrics().horizontalAdvance(widest) + 4,
                            label->fontMetrics().height());
    };
    frames_label_ = new QLabel(QStringLiteral("0"), stream_box);
    frames_label_->setObjectName(QStringLiteral("rtlsFrames"));
    fps_label_ = new QLabel(QStringLiteral("0.0"), stream_box);
    fps_label_->setObjectName(QStringLiteral("rtlsFrameRate"));
    gap_label_ = new QLabel(stream_box);
    gap_label_->setObjectName(QStringLiteral("rtlsGap"));
    gap_label_->setStyleSheet(QStringLiteral("color: #b00020;"));
    invalid_label_ = new QLabel(QStringLiteral("0"), stream_box);
    invalid_label_->setObjectName(QStringLiteral("rtlsInvalidFrames"));
    position_label_ = new QLabel(QStringLiteral("-"), stream_box);
    position_label_->setObjectName(QStringLiteral("rtlsPosition"));
    fix_size(frames_label_, QStringLiteral("0000000"));
    fix_size(fps_label_, QStringLiteral("000.0"));
    fix_size(invalid_label_, QStringLiteral("0000000"));
    fix_size(position_label_, QStringLiteral("(-000000, -000000, -000000) mm"));
    gap_label_->setFixedHeight(gap_label_->fontMetrics().height());
    zone_label_ = new QLabel(stream_box);
    zone_label_->setObjectName(QStringLiteral("rtlsZone"));
    zone_label_->setFixedHeight(zone_label_->fontMetrics().height());
    age_label_ = new QLabel(stream_box);
    age_label_->setObjectName(QStringLiteral("rtlsAge"));
    age_label_->setFixedHeight(age_label_->fontMetrics().height());
    age_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    map_ = new FloorMap(stream_box);
    view_ = map_->view();
    view_->setMinimumHeight(100);  // a small screen shows the map smaller, not cut off
    anchors_ = new QTableWidget(0, 6, stream_box);
    anchors_->setObjectName(QStringLiteral("rtlsAnchors"));
    anchors_->setHorizontalHeaderLabels(anchorHeadings());
    for (int column = 2; column < anchors_->columnCount(); ++column) {
        anchors_->horizontalHeaderItem(column)->setToolTip(
            tr("As the device wrote it; the protocol gives this value no unit"));
    }
    anchors_->verticalHeader()->hide();
    anchors_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    anchors_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Room for the four anchors of a frame; smaller on a small screen, where it scrolls.
    int const row_height = anchors_->verticalHeader()->defaultSectionSize();
    int const header_height = anchors_->horizontalHeader()->sizeHint().height();
    // These two heights are also the limits in shareMapHeight(): the minimum is the header and one
    // row, the maximum the header and four rows, with 4 pixels more for both.
    anchors_->setMinimumHeight(header_height + row_height + 4);
    anchors_->setMaximumHeight(header_height + 4 * row_height + 4);
    auto* counters = new QGridLayout;
    // Three short rows, so that the stream box stays narrow enough for a small screen.
    counters->addWidget(read_button_, 0, 0);
    counters->addWidget(new QLabel(tr("Frames:"), stream_box), 0, 1);
    counters->addWidget(frames_label_, 0, 2);
    counters->addWidget(new QLabel(tr("per second:"), stream_box), 0, 3);
    counters->addWidget(fps_label_, 0, 4);
    counters->addWidget(age_label_, 0, 5);
    counters->addWidget(new QLabel(tr("invalid:"), stream_box), 1, 1);
    counters->addWidget(invalid_label_, 1, 2);
    counters->addWidget(gap_label_, 1, 3, 1, 3);
    counters->addWidget(new QLabel(tr("Position:"), stream_box), 2, 0);
    counters->addWidget(position_label_, 2, 1, 1, 4);
    // The zone beside the position, in the stretching column: the box grows no taller and, as
    // the label asks for no width, no wider.
    zone_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    counters->addWidget(zone_label_, 2, 5);
    counters->setColumnStretch(5, 1);
    counters->setVerticalSpacing(2);
    counters->setHorizontalSpacing(6);
    age_ =
        new ValueAge(age_label_, {position_label_, zone_label_, fps_label_, view_, anchors_}, this);
    auto* stream_layout = new QVBoxLayout(stream_box);
    stream_layout->setContentsMargins(6, stream_layout->contentsMargins().top(), 6, 6);
    stream_layout->addLayout(counters);
    // The map and the anchor table share the height; the user moves the line between them.
    stream_split_ = new QSplitter(Qt::Vertical, stream_box);
    stream_split_->addWidget(map_);
    stream_split_->addWidget(anchors_);
    stream_split_->setStretchFactor(0, 1);
    stream_split_->setStretchFactor(1, 0);
    // On a short window the table may be folded away under the map (drag the line to show it).
    stream_split_->setCollapsible(0, false);
    stream_split_->setCollapsible(1, true);
    // Dragging the line emits this signal and setSizes() does not, so the flag records a choice by
    // the user; from then on resizeEvent() leaves the split alone.
    connect(stream_split_, &QSplitter::splitterMoved, this, [this] { split_chosen_ = true; });
    shareMapHeight();
    stream_layout->addWidget(stream_split_, 1);
    connect(map_, &FloorMap::siteChanged, this, &RtlsPanel::takeSite);
    takeSite();

    return stream_box;
}

void RtlsPanel::connectSettingButtons() {
    // With nothing chosen the box's data is empty and reads as 0. The two buttons that use this
    // stay disabled until a type is chosen, so a click does not send that 0 as if it were a
    // choice.
    auto type_choice = [this] {
        return static_cast<RtlsDevice::device_type>(type_box_->currentData().toUInt());
    };
    connect(read_config_button_, &QPushButton::clicked, this, &RtlsPanel::readConfiguration);
    // A Set button is offered once its editor holds a value.
    for (auto* box : {priority_box_, label_box_, network_box_, update_box_, height_box_, x_box_,
                      y_box_, z_box_}) {
        connect(box, qOverload<int>(&QSpinBox::valueChanged), this, [this] { updateControls(); });
        explainCorrections(box);
    }
    connect(type_box_, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this] { updateControls(); });
    connect(restart_button_, &QPushButton::clicked, this, &RtlsPanel::restartDevice);
    for (auto* button : {type_button_, priority_button_}) {
        connect(button, &QPushButton::clicked, this,
                [this, type_choice] { setDevice(type_choice(), priority_box_->value()); });
    }
    connect(label_button_, &QPushButton::clicked, this, [this] { setLabel(label_box_->value()); });
    connect(network_button_, &QPushButton::clicked, this,
            [this] { setNetworkId(network_box_->value()); });
    connect(update_button_, &QPushButton::clicked, this,
            [this] { setUpdateTimeMs(update_box_->value()); });
    connect(initiator_on_, &QPushButton::clicked, this, [this] { setAnchorInitiator(true); });
    connect(initiator_off_, &QPushButton::clicked, this, [this] { setAnchorInitiator(false); });
    connect(aap_on_, &QPushButton::clicked, this, [this] { setAutoAnchorPositioning(true); });
    connect(aap_off_, &QPushButton::clicked, this, [this] { setAutoAnchorPositioning(false); });
    connect(height_button_, &QPushButton::clicked, this,
            [this] { setAnchorHeight(height_box_->value()); });
    connect(stream_on_, &QPushButton::clicked, this, [this] { setDeviceStream(true); });
    connect(stream_off_, &QPushButton::clicked, this, [this] { setDeviceStream(false); });
    connect(msg_short_, &QPushButton::clicked, this, [this] { setTrackerMessageLong(false); });
    connect(msg_long_, &QPushButton::clicked, this, [this] { setTrackerMessageLong(true); });
    connect(led_on_, &QPushButton::clicked, this, [this] { setLed(true); });
    connect(led_off_, &QPushButton::clicked, this, [this] { setLed(false); });
    connect(position_button_, &QPushButton::clicked, this,
            [this] { setAnchorPosition(x_box_->value(), y_box_->value(), z_box_->value()); });
    connect(read_button_, &QPushButton::clicked, this, [this] {
        if (reading_) {
            stopReading();
        } else {
            startReading();
        }
    });
}

RtlsPanel::~RtlsPanel() = default;

void RtlsPanel::resizeEvent(QResizeEvent* event) {
    DevicePanel::resizeEvent(event);
    if (!split_chosen_) {
        shareMapHeight();
    }
}

void RtlsPanel::shareMapHeight() {
    // The map keeps at least a third of the window's height; the table takes what is left, up to
    // its four rows, or nothing when less than one row is left.
    int const total = stream_split_->height() - stream_split_->handleWidth();
    // Adding 2 before dividing by 3 rounds the third up: a window 700 high gives 702 / 3 = 234.
    // Say the header is 26 and a row 30, so the table's limits are 60 and 150. With a total of 400
    // the table gets min(150, 166) = 150 and the map 250; with 280 it would get 46, less than its
    // minimum, so it gets 0 and the map all 280.
    int const map_least = std::max(view_->minimumHeight(), (window()->height() + 2) / 3);
    int table = std::min(anchors_->maximumHeight(), total - map_least);
    if (table < anchors_->minimumHeight()) {
        table = 0;
    }
    stream_split_->setSizes({std::max(0, total - table), table});
}

// counting_ is set once the stream has started, so the count stays 0 while a start is under way or
// after it failed. Stopping does not clear the flag: the last count then stays on show.
long RtlsPanel::invalidFrames() const {
    if (!counting_) {
        return 0;
    }
    // A read that brought nothing is a gap, shown as such, not a bad frame.
    return static_cast<long>(reader_->counters().invalid);
}

QString RtlsPanel::gapShown() const {
    return gap_label_->text();
}

QString RtlsPanel::rateShown() const {
    return fps_label_->text();
}

QString RtlsPanel::zoneShown() const {
    return zone_text_;
}

// Builds a new track filter and zone tracker from the map's site, which drops what the old ones
// had gathered: the next valid frame starts afresh. It needs zone_label_ to exist, because
// showZones() writes to it.
void RtlsPanel::takeSite() {
    tracking::Site const& site = map_->site();
    track_ = tracking::SiteTrack(site.frame);
    zones_ = tracking::ZoneTracker(site.zones, site.zone_settings);
    showZones();
}

void RtlsPanel::clearShownValues() {
    takeFrames();  // whatever came before the port closed goes with the rest
    recent_batches_.clear();
    frames_ = 0;
    position_label_->setText(QStringLiteral("-"));
    anchors_->setRowCount(0);
    view_->clear();
    forgetTrack();
    fps_label_->setText(QStringLiteral("0.0"));
    frames_label_->setText(QStringLiteral("0"));
    age_->clear();
}

bool RtlsPanel::valuesStale() const {
    return age_->stale();
}

QString RtlsPanel::ageShown() const {
    return age_->ageText();
}

QString RtlsPanel::positionShown() const {
    return position_label_->text();
}

// Used where a run of frames ends or begins, so that a new reading is not joined to positions of
// the last one.
void RtlsPanel::forgetTrack() {
    track_.reset();
    zones_.lost();
    showZones();
}

// As uwbd and uwbctl do: a frame without a valid position gives no estimate.
void RtlsPanel::filterFrame(RtlsDevice::tracker_msg_t const& frame,
                            std::chrono::steady_clock::time_point at) {
    if (!frame.position_valid) {
        return;
    }
    // The time passed in is the frame's arrival, not the moment the batch was taken, so frames
    // handled together in one loop keep their spacing in time. The zones get the filter's
    // estimate, not the raw position.
    tracking::Estimate const estimate = track_.update(frame.first_value, at, frame.position);
    view_->addTrackPoint(estimate.position_mm.x, estimate.position_mm.y, at);
    zones_.update(estimate.seq, estimate.time_s, estimate.position_mm);
}

// Tells four cases apart. No zones defined gives "no zones"; no value from the tracker gives
// "unknown"; a value with an empty list gives "none"; otherwise the names are joined, as in "dock,
// gate". The label is written only when the text changes, since this runs for each batch of
// frames. zone_text_ holds the text without its "zone:" prefix, and zoneShown() returns that.
void RtlsPanel::showZones() {
    QString text;
    auto const current = zones_.currentZones();
    if (zones_.zones().empty()) {
        text = tr("no zones");
    } else if (!current) {
        text = tr("unknown");
    } else if (current->empty()) {
        text = tr("none");
    } else {
        QStringList names;
        for (auto const& name : *current) {
            names << QString::fromStdString(name);
        }
        text = names.join(QStringLiteral(", "));
    }
    if (zone_text_ != text) {
        zone_text_ = text;
        zone_label_->setText(tr("zone: %1").arg(text));
        zone_label_->setToolTip(zone_label_->text());
    }
}

QString RtlsPanel::shownSetting(RtlsDevice::device_params param) const {
    return values_[param]->text();
}

// The common path of the commands that change the device. The operation runs on the worker with
// its own copy of the shared pointer to the driver; its answer, an exception's text and the
// driver's state after it come back together. The second function then picks one of three
// messages: the exception's text, done, or failed.
void RtlsPanel::runRtls(QString const& what, std::function<bool(RtlsDevice&)> operation) {
    auto device = device_;
    showResult(tr("%1: running...").arg(what), true);
    window_port_->run<Outcome>(
        this,
        [device, operation = std::move(operation)] {
            Outcome outcome;
            try {
                outcome.ok = operation(*device);
            } catch (std::exception const& error) {
                // The report's number conversions pass their exceptions on.
                outcome.error = error.what();
            }
            // Taken after a failure too, so the panel shows what the driver holds now rather than
            // what was asked for.
            outcome.config = RtlsConfig::of(*device);
            return outcome;
        },
        [this, what](Outcome const& outcome) {
            if (!outcome.error.empty()) {
                showResult(tr("%1: failed: %2").arg(what, QString::fromStdString(outcome.error)),
                           false);
            } else {
                showResult(outcome.ok ? tr("%1: done").arg(what)
                                      : tr("%1: failed (see the log)").arg(what),
                           outcome.ok);
            }
            // Does not set config_known_: before a first successful read the labels go on saying
            // "not read", while config_ still takes the new state, so that updateControls() sees a
            // stream that was just switched on.
            showConfig(outcome.config);
        });
}

// Reads the configuration first because reading the stream needs a known tracker; the flag carries
// the wish across the job to its answer.
void RtlsPanel::resumeReading() {
    resume_after_read_ = true;
    readConfiguration();
}

// Does not use runRtls(), because its answer has more to do: it decides whether the configuration
// is known, fills or clears the editors, places an anchor on the map and may go on to start
// reading.
void RtlsPanel::readConfiguration() {
    auto device = device_;
    showResult(tr("Read configuration: running..."), true);
    window_port_->run<Outcome>(
        this,
        [device, port = window_port_->device().rtlsPort()] {
            Outcome outcome;
            auto const report = devices::readReportQuieting(*device, *port);
            outcome.ok = report.result == devices::ReportResult::Read;
            outcome.error = report.conversion_error;
            // A stream switched off only to read the report is switched on again, as it was.
            if (outcome.ok && report.quieted && device->deviceType() == RtlsDevice::TRACKER) {
                device->enableTrackerStream();
            }
            outcome.config = RtlsConfig::of(*device);
            return outcome;
        },
        [this](Outcome const& outcome) {
            // A report that was read but held a number that would not convert counts as failed:
            // `ok` needs both the result and an empty error text.
            bool const ok = outcome.ok && outcome.error.empty();
            // A failed read leaves nothing of an earlier device's configuration on show.
            config_known_ = ok;
            if (ok) {
                fillEditors(outcome.config);
                if (outcome.config.device_type == RtlsDevice::ANCHOR) {
                    // An anchor knows where it stands: it joins the map under its label.
                    map_->setAnchor({hex(outcome.config.device_label), outcome.config.position_x_mm,
                                     outcome.config.position_y_mm, outcome.config.position_z_mm});
                }
            } else {
                clearEditors();
            }
            showResult(ok ? tr("Read configuration: done")
                          : tr("Read configuration: failed %1")
                                .arg(outcome.error.empty() ? tr("(see the log)")
                                                           : QString::fromStdString(outcome.error)),
                       ok);
            showConfig(outcome.config);
            // exchange() clears the wish whatever the outcome, so that a later read started by the
            // button does not also start the stream. It has to stand first: behind `ok`, a failed
            // read would leave the flag set.
            if (std::exchange(resume_after_read_, false) && ok &&
                outcome.config.device_type == RtlsDevice::TRACKER) {
                // It was streaming to be read: a device that restarted has its stream off.
                if (!outcome.config.tracker_stream_enabled) {
                    setDeviceStream(true);
                }
                startReading();
            }
        });
}

void RtlsPanel::fillEditors(RtlsConfig const& config) {
    // The indexes follow the order of addItem() in createSettingEditors(): anchor is 0, tracker 1.
    // A type other than tracker is shown as anchor.
    type_box_->setCurrentIndex(config.device_type == RtlsDevice::TRACKER ? 1 : 0);
    priority_box_->setValue(config.device_priority);
    label_box_->setValue(config.device_label);
    network_box_->setValue(config.network_id);
    update_box_->setValue(config.update_time_ms);
    height_box_->setValue(config.anchor_height_mm);
    x_box_->setValue(config.position_x_mm);
    y_box_->setValue(config.position_y_mm);
    z_box_->setValue(config.position_z_mm);
}

void RtlsPanel::clearEditors() {
    // Index -1 shows the placeholder "choose" and, like the empty boxes, keeps the Set buttons
    // off.
    type_box_->setCurrentIndex(-1);
    for (auto* box : {priority_box_, label_box_, network_box_, update_box_, height_box_, x_box_,
                      y_box_, z_box_}) {
        clearBox(box);
    }
}

void RtlsPanel::forgetReadValues() {
    // Cleared before showConfig(), which picks between values and "not read" by this flag.
    config_known_ = false;
    clearEditors();
    showConfig(RtlsConfig{});
}

// `priority` has to be within 0 to 65535: the cast keeps the low 16 bits, so 65536 would be sent
// as 0. The same holds for the label and network ID below.
void RtlsPanel::setDevice(RtlsDevice::device_type type, int priority) {
    runRtls(tr("Device type and priority"), [type, priority](RtlsDevice& device) {
        return device.setDevice(type, static_cast<uint16_t>(priority));
    });
}

void RtlsPanel::setLabel(int label) {
    runRtls(tr("Label %1").arg(hex(static_cast<uint16_t>(label))),
            [label](RtlsDevice& device) { return device.setLabel(static_cast<uint16_t>(label)); });
}

void RtlsPanel::setNetworkId(int network_id) {
    runRtls(tr("Network ID %1").arg(hex(static_cast<uint16_t>(network_id))),
            [network_id](RtlsDevice& device) {
                return device.setNetworkId(static_cast<uint16_t>(network_id));
            });
}

void RtlsPanel::setUpdateTimeMs(int milliseconds) {
    // Rounds to the nearest unit of 100 ms, halves upward: 149 gives 199 / 100 = 1, so 100 ms, and
    // 250 gives 300 / 100 = 3, so 300 ms. The message names the rounded time, which is what the
    // driver is given.
    int const units = (milliseconds + 50) / 100;
    runRtls(tr("Update time %1 ms").arg(units * 100), [units](RtlsDevice& device) {
        return device.setUpdateTime(static_cast<uint16_t>(units));
    });
}

void RtlsPanel::setAnchorPosition(int x, int y, int z) {
    runRtls(tr("Anchor position"),
            [x, y, z](RtlsDevice& device) { return device.setAnchorPosition(x, y, z); });
}

void RtlsPanel::setAnchorHeight(int height) {
    runRtls(tr("Anchor height"), [height](RtlsDevice& device) {
        return device.setAnchorHeightForAutoPositioning(height);
    });
}

void RtlsPanel::setAnchorInitiator(bool on) {
    runRtls(tr("Anchor initiator %1").arg(onOff(on)), [on](RtlsDevice& device) {
        return on ? device.enableAnchorInitiator() : device.disableAnchorInitiator();
    });
}

void RtlsPanel::setAutoAnchorPositioning(bool on) {
    runRtls(tr("Auto anchor positioning %1").arg(onOff(on)), [on](RtlsDevice& device) {
        return on ? device.enableAutoAnchorPositioning() : device.disableAutoAnchorPositioning();
    });
}

void RtlsPanel::setLed(bool on) {
    runRtls(tr("LED %1").arg(onOff(on)),
            [on](RtlsDevice& device) { return on ? device.enableLED() : device.disableLED(); });
}

void RtlsPanel::setTrackerMessageLong(bool long_messages) {
    runRtls(long_messages ? tr("Long tracker messages") : tr("Short tracker messages"),
            [long_messages](RtlsDevice& device) {
                return long_messages ? device.setTrackerMessageLong()
                                     : device.setTrackerMessageShort();
            });
}

void RtlsPanel::setDeviceStream(bool on) {
    runRtls(tr("Device stream %1").arg(onOff(on)), [on](RtlsDevice& device) {
        if (on) {
            return device.enableTrackerStream();
        }
        // Reports only through its log and the cached flag.
        device.disableTrackerStream();
        // Success is read from the flag: the command has worked when the driver no longer holds
        // the stream as enabled. Switching on returns the driver's own answer.
        return !device.trackerStreamEnabled();
    });
}

void RtlsPanel::restartDevice() {
    runRtls(tr("Restart"), [](RtlsDevice& device) { return device.restartDevice(); });
}

// Clears what the last reading left, claims the port as its reader and queues the start. reading_
// is set before the job runs, so a second click does not queue another start. The answer either
// sets counting_, from which point gaps and invalid frames are reported, or takes the claim back.
void RtlsPanel::startReading() {
    if (reading_ || !window_port_->commandsAllowed()) {
        return;
    }
    reading_ = true;
    stopping_ = false;
    frames_ = 0;
    counting_ = false;
    inbox_.takeAll();
    recent_batches_.clear();
    gap_label_->clear();
    view_->clear();
    forgetTrack();
    anchors_->setRowCount(0);
    window_port_->setReader(this);
    // Has to be set before the job is queued: once the stream runs, the frame handler reads it on
    // the stream thread.
    stream_source_ = window_port_->path().toStdString();
    gap_.start(std::chrono::steady_clock::now(), window_port_->logWindow(), stream_source_);
    window_port_->run<bool>(
        this,
        [reader = reader_] {
            if (!reader->isTracker()) {
                utility::logger::Logger("RtlsPanel")
                    ->error(
                        "Cannot read a stream: the device is no tracker (read its "
                        "configuration first)");
                return false;
            }
            return reader->startReading();
        },
        [this](bool started) {
            if (!started) {
                reading_ = false;
                // Gives up the role only while this panel still holds it: by the time the answer
                // comes, another reader may have been set, or none.
                if (window_port_->reader() == this) {
                    window_port_->setReader(nullptr);
                }
                showResult(tr("Start reading: failed (see the log)"), false);
                return;
            }
            showResult(tr("Reading the tracker stream"), true);
            counting_ = true;
        });
    updateControls();
}

// Works in two steps. stopping_ goes up at once and blocks a second stop; reading_ stays true
// until the worker has stopped the reader, so startReading() is refused in between. With nothing
// being read, or a stop under way, the call does nothing.
void RtlsPanel::stopReading() {
    if (!reading_ || stopping_) {
        return;
    }
    stopping_ = true;
    window_port_->run<bool>(
        this,
        [reader = reader_] {
            reader->stopReading(false);
            return true;
        },
        [this](bool) {
            // Frames that arrived before the stop are taken first, so that the closing message
            // counts them. forgetTrack() comes after, since taking them feeds the filter once
            // more.
            takeFrames();
            forgetTrack();
            reading_ = false;
            stopping_ = false;
            gap_.stop();
            gap_label_->clear();
            if (window_port_->reader() == this) {
                window_port_->setReader(nullptr);
            }
            showResult(tr("Reading stopped after %1 frames").arg(frames_), true);
        });
    updateControls();
}

// Spaces batches about kTakeInterval apart. If the last take was 10 ms ago the timer waits 23 ms;
// if it was 100 ms ago the difference is -67 and max() makes it 0, so the frames are taken as soon
// as the event loop comes round. A timer already running will take the new frames too.
void RtlsPanel::frameArrived() {
    if (take_timer_->isActive()) {
        return;
    }
    auto const since = std::chrono::steady_clock::now() - last_take_;
    auto const wait = std::chrono::duration_cast<std::chrono::milliseconds>(kTakeInterval - since);
    take_timer_->start(static_cast<int>(std::max<long long>(0, wait.count())));
}

// Empties the inbox in one go. The map and the filter go through the frames one by one, while the
// position label and the anchor table show the last one alone, which keeps the cost of a fast
// stream down.
void RtlsPanel::takeFrames() {
    auto const frames = inbox_.takeAll();
    last_take_ = std::chrono::steady_clock::now();
    if (frames.empty()) {
        return;
    }
    frames_ += static_cast<long>(frames.size());
    // A batch is stamped with the time it was taken; refreshRates() derives the rate from these
    // stamps, not from the frames' own arrival times.
    recent_batches_.emplace_back(last_take_, static_cast<long>(frames.size()));
    gap_.frame(frames.front().at);
    // Clearing an empty label still asks the whole window to lay itself out again.
    if (!gap_label_->text().isEmpty()) {
        gap_label_->clear();
    }
    age_->fresh(last_take_);
    for (auto const& [at, frame] : frames) {
        view_->addPosition(frame.position[0], frame.position[1], frame.position[2],
                           frame.position_valid, at);
        filterFrame(frame, at);
    }
    showLatest(frames.back().frame);
    showZones();
}

void RtlsPanel::showLatest(RtlsDevice::tracker_msg_t const& frame) {
    position_label_->setText(positionText(frame));
    showAnchors(*anchors_, frame);
}

// Brings the rate, gap, age and counters up to date four times a second. The first batch's frames
// are left out of the rate because they came before the time span that its stamp opens. With
// batches of 5, 10 and 10 frames at 0, 1 and 2 seconds, that is 20 frames over 2 seconds, shown as
// 10.0.
void RtlsPanel::refreshRates() {
    auto const now = std::chrono::steady_clock::now();
    while (!recent_batches_.empty() && now - recent_batches_.front().first > kRateWindow) {
        recent_batches_.pop_front();
    }
    // The frames after the first batch of the window, over the time from that batch to the last.
    double rate = 0.0;
    if (recent_batches_.size() >= 2) {
        long frames = 0;
        for (auto it = std::next(recent_batches_.begin()); it != recent_batches_.end(); ++it) {
            frames += it->second;
        }
        std::chrono::duration<double> const span =
            recent_batches_.back().first - recent_batches_.front().first;
        rate = span.count() > 0 ? static_cast<double>(frames) / span.count() : 0.0;
    }
    // Nothing for a second: the device sends nothing now, whatever it sent before.
    if (recent_batches_.empty() || now - recent_batches_.back().first > kRateSilence) {
        rate = 0.0;
    }
    // Gaps are looked for only after a successful start, and gap_ is handed the update time of the
    // last configuration. A gap sets the rate to 0 even while older batches are still in the
    // window.
    bool const in_gap =
        reading_ && counting_ && gap_.check(now, std::chrono::milliseconds(config_.update_time_ms));
    if (in_gap) {
        gap_label_->setText(tr("no frame for %1 s").arg(gap_.silentSeconds(now)));
        rate = 0.0;
    }
    // Values count as live only while frames are expected: not in a gap, during a stop or with no
    // reading.
    age_->update(now, reading_ && !stopping_ && !in_gap);
    frames_label_->setText(QString::number(frames_));
    fps_label_->setText(QString::number(rate, 'f', 1));
    invalid_label_->setText(QString::number(invalidFrames()));
}

void RtlsPanel::showConfig(RtlsConfig const& config) {
    // Stored even when the configuration is not known, because updateControls() takes the stream
    // flag from it in both cases. The labels follow config_known_, so a caller that changes that
    // flag does it before this call.
    config_ = config;
    for (auto const& setting : anchornet::kRtlsSettings) {
        auto* label = values_[setting.param];
        if (config_known_) {
            label->setText(QString::fromStdString(
                anchornet::showSetting(setting, config.values[setting.param])));
            label->setStyleSheet(QString());
        } else {
            label->setText(tr("not read"));
            label->setStyleSheet(QStringLiteral("color: #888888;"));
        }
    }
    updateControls();
}

// Derives the states anew from the port, the editors, config_, config_known_ and the reading
// flags, so it has to be called again after one of these changes; it needs no knowledge of what
// changed.
void RtlsPanel::updateControls() {
    // While the device streams, its lines would be read where an acknowledgement is expected:
    // only switching the stream off (a write) and reading the stream are offered then.
    bool const streaming = config_.tracker_stream_enabled;
    bool const commands = window_port_->commandsAllowed() && !streaming;
    // Which kind of device the driver believes it talks to decides what it lets through; the
    // panel offers those operations once the configuration has been read.
    bool const anchor = commands && config_known_ && config_.device_type == RtlsDevice::ANCHOR;
    bool const tracker = commands && config_known_ && config_.device_type == RtlsDevice::TRACKER;
    for (QWidget* widget : std::initializer_list<QWidget*>{read_config_button_, restart_button_,
                                                           stream_on_, led_on_, led_off_}) {
        widget->setEnabled(commands);
    }
    bool const device_choice = type_box_->currentIndex() >= 0 && hasValue(priority_box_);
    type_button_->setEnabled(commands && device_choice);
    priority_button_->setEnabled(commands && device_choice);
    label_button_->setEnabled(commands && hasValue(label_box_));
    network_button_->setEnabled(commands && hasValue(network_box_));
    update_button_->setEnabled(commands && hasValue(update_box_));
    // Here the number boxes are locked along with the buttons: without a known anchor there is
    // nothing to send them to. The other editors stay open.
    for (QWidget* widget :
         std::initializer_list<QWidget*>{initiator_on_, initiator_off_, aap_on_, aap_off_,
                                         height_box_, x_box_, y_box_, z_box_}) {
        widget->setEnabled(anchor);
    }
    height_button_->setEnabled(anchor && hasValue(height_box_));
    position_button_->setEnabled(anchor && hasValue(x_box_) && hasValue(y_box_) &&
                                 hasValue(z_box_));
    msg_short_->setEnabled(tracker);
    msg_long_->setEnabled(tracker);
    // Switching the output off only writes, so it is offered while this panel's stream runs too.
    bool const mine = window_port_->reader() == this;
    // Asks commandsAllowed() rather than `commands`, which is false while the device streams and
    // would lock the one button that ends that state.
    stream_off_->setEnabled(window_port_->commandsAllowed() || (mine && window_port_->isOpen()));
    stream_hint_->setVisible(streaming && window_port_->isOpen());
    read_button_->setText(reading_ ? tr("Stop reading") : tr("Start reading"));
    bool const tracker_known = config_known_ && config_.device_type == RtlsDevice::TRACKER;
    // While reading, the button stops: it needs this panel to be the reader and no stop under way.
    // Otherwise it starts: it needs a known tracker and a port that takes commands, but not a
    // silent device, as reading a running stream is what it is for.
    read_button_->setEnabled(reading_ ? !stopping_ && mine
                                      : window_port_->commandsAllowed() && tracker_known);
}

}  // namespace velmora::gui
