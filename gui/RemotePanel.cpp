/*
 * Builds the buttons and labels for a hand-held remote and turns clicks into driver calls that run
 * off the GUI thread. Setting the buzzer or button mode goes through runOperation() with a yes or
 * no answer; reading back goes through the window port's run(), whose first function does the
 * device work and whose second shows the values. The two labels change on a read-back or when
 * values are forgotten, so a successful set leaves them as they were.
 */
#include <gui/RemotePanel.h>

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <tandry/TandryRemoteControl.h>

#include <gui/WindowPort.h>

namespace velmora::gui {

namespace {

// Carries one read-back from the job to the panel; `mode` and `buzzer` mean something only when
// `read` is true.
struct RemoteSettings {
    bool read = false;
    int mode = 0;
    bool buzzer = false;
};

// Takes an int rather than the driver's enum, so that a number outside the two known modes is
// shown as unknown with that number beside it.
QString modeName(int mode) {
    switch (mode) {
        case TandryRemoteControl::HOLD:
            return QObject::tr("hold");
        case TandryRemoteControl::TOGGLE:
            return QObject::tr("toggle");
        default:
            return QObject::tr("unknown (%1)").arg(mode);
    }
}

}  // namespace

RemotePanel::RemotePanel(WindowPort* window_port, QWidget* parent)
    : DevicePanel(window_port, parent),
      remote_(std::make_shared<TandryRemoteControl>(window_port->port())) {
    setObjectName(QStringLiteral("remotePanel"));
    auto* box = new QGroupBox(tr("Remote control"), this);
    buzzer_on_button_ = new QPushButton(tr("Buzzer on"), box);
    buzzer_off_button_ = new QPushButton(tr("Buzzer off"), box);
    hold_button_ = new QPushButton(tr("Hold"), box);
    toggle_button_ = new QPushButton(tr("Toggle"), box);
    read_button_ = new QPushButton(tr("Read settings back"), box);
    mode_label_ = new QLabel(tr("not read"), box);
    mode_label_->setObjectName(QStringLiteral("remoteButtonMode"));
    buzzer_label_ = new QLabel(tr("not read"), box);
    buzzer_label_->setObjectName(QStringLiteral("remoteBuzzer"));

    auto* buzzer_row = new QHBoxLayout;
    buzzer_row->addWidget(buzzer_on_button_);
    buzzer_row->addWidget(buzzer_off_button_);
    buzzer_row->addStretch();
    auto* mode_row = new QHBoxLayout;
    mode_row->addWidget(hold_button_);
    mode_row->addWidget(toggle_button_);
    mode_row->addStretch();
    auto* form = new QFormLayout(box);
    form->addRow(tr("Buzzer:"), buzzer_row);
    form->addRow(tr("Button mode:"), mode_row);
    auto* read_row = new QHBoxLayout;
    read_row->addWidget(read_button_);
    read_row->addStretch();
    form->addRow(tr("Settings:"), read_row);
    form->addRow(tr("Button mode on the remote:"), mode_label_);
    form->addRow(tr("Buzzer on the remote:"), buzzer_label_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(box);
    layout->addWidget(result_);
    layout->addStretch();

    connect(buzzer_on_button_, &QPushButton::clicked, this, [this] { setBuzzer(true); });
    connect(buzzer_off_button_, &QPushButton::clicked, this, [this] { setBuzzer(false); });
    connect(hold_button_, &QPushButton::clicked, this,
            [this] { setButtonMode(TandryRemoteControl::HOLD); });
    connect(toggle_button_, &QPushButton::clicked, this,
            [this] { setButtonMode(TandryRemoteControl::TOGGLE); });
    connect(read_button_, &QPushButton::clicked, this, &RemotePanel::readBack);
    // Comes last because it touches the five buttons made above; it gives them their first enabled
    // state.
    updateControls();
}

RemotePanel::~RemotePanel() = default;

QString RemotePanel::buttonModeShown() const {
    return mode_label_->text();
}

QString RemotePanel::buzzerShown() const {
    return buzzer_label_->text();
}

void RemotePanel::setBuzzer(bool on) {
    // The job copies the shared pointer instead of capturing the panel, so the driver lasts until
    // the call is over even if the panel is gone.
    auto remote = remote_;
    runOperation(on ? tr("Buzzer on") : tr("Buzzer off"),
                 [remote, on] { return remote->setBuzzer(on); });
}

// Callers pass HOLD or TOGGLE: the number is cast to the driver's enum as it is.
void RemotePanel::setButtonMode(int mode) {
    auto remote = remote_;
    runOperation(tr("Button mode %1").arg(modeName(mode)), [remote, mode] {
        return remote->setButtonMode(static_cast<TandryRemoteControl::button_mode>(mode));
    });
}

// The labels keep their earlier text while the job runs; the answer then replaces both or resets
// both to "not read".
void RemotePanel::readBack() {
    auto remote = remote_;
    showResult(tr("Read settings: running..."), true);
    window_port_->run<RemoteSettings>(
        this,
        [remote] {
            RemoteSettings settings;
            // A starting value for the driver to overwrite; when the read fails it is not shown,
            // since `read` is then false.
            TandryRemoteControl::button_mode mode = TandryRemoteControl::HOLD;
            settings.read = remote->retrieveRemoteParameters(mode, settings.buzzer);
            settings.mode = static_cast<int>(mode);
            return settings;
        },
        [this](RemoteSettings settings) {
            if (settings.read) {
                mode_label_->setText(modeName(settings.mode));
                buzzer_label_->setText(settings.buzzer ? tr("on") : tr("off"));
            } else {
                forgetReadValues();  // nothing of an earlier answer stays on show
            }
            showResult(settings.read ? tr("Read settings: done")
                                     : tr("Read settings: failed (no valid reply)"),
                       settings.read);
        });
}

void RemotePanel::forgetReadValues() {
    mode_label_->setText(tr("not read"));
    buzzer_label_->setText(tr("not read"));
}

// All five buttons talk to the device, so they share one condition, commandsAllowed(), and lock
// and unlock together.
void RemotePanel::updateControls() {
    bool const commands = window_port_->commandsAllowed();
    for (QWidget* widget :
         {static_cast<QWidget*>(buzzer_on_button_), static_cast<QWidget*>(buzzer_off_button_),
          static_cast<QWidget*>(hold_button_), static_cast<QWidget*>(toggle_button_),
          static_cast<QWidget*>(read_button_)}) {
        widget->setEnabled(commands);
    }
}

}  // namespace velmora::gui
