#include "gui/DevicePanel.h"

#include <QLabel>

#include "gui/WindowPort.h"

namespace velmora::gui {

DevicePanel::DevicePanel(WindowPort* session, QWidget* parent)
    : QWidget(parent), session_(session), result_(new QLabel(this)) {
    result_->setObjectName(QStringLiteral("lastResult"));
    result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    result_->setMinimumHeight(result_->fontMetrics().height());
    connect(session_, &WindowPort::stateChanged, this, [this] {
        if (was_open_ && !session_->isOpen()) {
            forgetReadValues();
        }
        was_open_ = session_->isOpen();
        updateControls();
    });
}

QString DevicePanel::lastResult() const {
    return result_->text();
}

void DevicePanel::runOperation(QString const& what, std::function<bool()> operation,
                               std::function<void(bool)> after) {
    showResult(tr("%1: running...").arg(what), true);
    session_->run<bool>(this, std::move(operation), [this, what, after](bool ok) {
        showResult(ok ? tr("%1: done").arg(what) : tr("%1: failed (see the log)").arg(what), ok);
        if (after) {
            after(ok);
        }
    });
}

void DevicePanel::showResult(QString const& text, bool ok) {
    result_->setText(text);
    result_->setStyleSheet(ok ? QString() : QStringLiteral("color: #b00020;"));
}

}  // namespace velmora::gui
