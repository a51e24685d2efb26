/*
 * Offers a button that starts and stops the recording tap and a label that reports on it. The tap
 * itself holds the recording state; the widget asks it when needed, and a 250 ms timer refreshes
 * the byte count while a recording runs. Button clicks and direct calls go through the same start
 * and stop methods.
 */
#include <gui/RecordControl.h>

#include <cerrno>
#include <cstring>

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace velmora::gui {

RecordControl::RecordControl(std::shared_ptr<portlink::RecordingSerial> tap, QWidget* parent)
    : QWidget(parent), tap_(std::move(tap)) {
    button_ = new QPushButton(tr("Record"), this);
    button_->setObjectName(QStringLiteral("recordButton"));
    button_->setToolTip(
        tr("Record every byte to and from the device into a capture file, to replay later "
           "with 'uwb_devsim replay FILE'"));
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("recordStatus"));
    timer_ = new QTimer(this);
    timer_->setInterval(250);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The text grows to the button's left, so the button stays where the pointer left it.
    status_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(status_, 1);
    layout->addWidget(button_);
    connect(button_, &QPushButton::clicked, this, &RecordControl::toggle);
    connect(timer_, &QTimer::timeout, this, &RecordControl::updateStatus);
}

void RecordControl::toggle() {
    if (recording()) {
        stopRecording();
        return;
    }
    // The single quotes mark literal text in the date format; without them letters such as the s
    // in "session" would be read as time fields.
    QString const suggested = QDir::current().filePath(QDateTime::currentDateTime().toString(
        QStringLiteral("'session-'yyyyMMdd-HHmmss'.capture'")));
    QString const path = QFileDialog::getSaveFileName(this, tr("Record to capture file"), suggested,
                                                      tr("Captures (*.capture);;All files (*)"));
    if (!path.isEmpty()) {
        startRecording(path);
    }
}

// On failure the last path, button text and timer stay untouched; with no recording running,
// nothing then overwrites the reason in the label.
bool RecordControl::startRecording(QString const& path) {
    if (!tap_->startRecording(path.toStdString())) {
        status_->setText(
            tr("Cannot record to %1: %2")
                .arg(QFileInfo(path).fileName(), QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    last_path_ = path;
    button_->setText(tr("Stop recording"));
    timer_->start();
    updateStatus();
    return true;
}

void RecordControl::stopRecording() {
    // The tap stops first, so that updateStatus() finds recording() false and shows the closing
    // text instead of the running one.
    tap_->stopRecording();
    timer_->stop();
    button_->setText(tr("Record"));
    updateStatus();
}

// Leaves the label alone until a first recording has started, as the last path is empty till then.
void RecordControl::updateStatus() {
    QString const name = QFileInfo(last_path_).fileName();
    QString const bytes = QString::number(tap_->recordedBytes());
    if (recording()) {
        status_->setText(tr("Recording to %1: %2 bytes").arg(name, bytes));
    } else if (!last_path_.isEmpty()) {
        status_->setText(tr("Recorded %2 bytes to %1").arg(name, bytes));
    }
}

QString RecordControl::statusText() const {
    return status_->text();
}

}  // namespace velmora::gui
