/*
 * Gives the device panels their common behaviour: running jobs, showing outcomes and following the
 * port's state. A job passes from runOperation() to WindowPort::run(), and its bool returns to a
 * callback that fills the result line before the panel's own continuation runs. The port's
 * stateChanged signal drives the other path, from which the panel's virtual hooks are called.
 */
#include <gui/DevicePanel.h>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>

#include <gui/OptionalSpinBox.h>
#include <gui/WindowPort.h>

namespace velmora::gui {

DevicePanel::DevicePanel(WindowPort* window_port, QWidget* parent)
    : QWidget(parent), window_port_(window_port), result_(new QLabel(this)) {
    result_->setObjectName(QStringLiteral("lastResult"));
    result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    result_->setMinimumHeight(result_->fontMetrics().height());
    // A long outcome wraps instead of widening the settings column.
    result_->setWordWrap(true);
    // updateControls() is pure virtual here, so it is reached through the signal and not called
    // from this constructor. The signal can come without an open or close, so was_open_ picks out
    // the step from open to closed; values are forgotten before the controls are updated.
    connect(window_port_, &WindowPort::stateChanged, this, [this] {
        if (was_open_ && !window_port_->isOpen()) {
            forgetReadValues();
        }
        was_open_ = window_port_->isOpen();
        updateControls();
    });
}

QString DevicePanel::lastResult() const {
    return result_->text();
}

void DevicePanel::runOperation(QString const& what, std::function<bool()> operation,
                               std::function<void(bool)> after) {
    showResult(tr("%1: running...").arg(what), true);
    // The outcome is shown before `after` runs, so `after` can replace it with a text of its own.
    // An empty `after` is skipped, since calling it would throw.
    window_port_->run<bool>(
        this, std::move(operation), [this, what, after = std::move(after)](bool ok) {
            showResult(ok ? tr("%1: done").arg(what) : tr("%1: failed (see the log)").arg(what),
                       ok);
            if (after) {
                after(ok);
            }
        });
}

void DevicePanel::showResult(QString const& text, bool ok) {
    result_->setText(text);
    // The empty style sheet takes back the red of an earlier failure.
    result_->setStyleSheet(ok ? QString() : QStringLiteral("color: #b00020;"));
}

void DevicePanel::placeBesideSettings(QWidget* settings, QWidget* view,
                                      QString const& scroll_name) {
    auto* scroll = new QScrollArea(this);
    if (!scroll_name.isEmpty()) {
        scroll->setObjectName(scroll_name);
    }
    scroll->setWidget(settings);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Room for the vertical bar is reserved in advance, as the bar would otherwise cover content
    // that cannot be scrolled sideways: content of 240 and a bar of 16 give a minimum of 256.
    int const scroll_bar = scroll->verticalScrollBar()->sizeHint().width();
    scroll->setMinimumWidth(settings->minimumSizeHint().width() + scroll_bar);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->addWidget(scroll);
    split->addWidget(view);
    // Extra width goes to the view; the settings column keeps its own.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setChildrenCollapsible(false);
    split->setSizes({settings->sizeHint().width() + scroll_bar, view->minimumSizeHint().width()});
    auto* layout = new QHBoxLayout(this);
    // The tab's frame is margin enough: the height goes to the panel.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split);
}

void DevicePanel::allowNarrow(QWidget* button) {
    auto* push = qobject_cast<QPushButton*>(button);
    QString const text = push != nullptr ? push->text() : QString();
    button->setMinimumWidth(button->fontMetrics().horizontalAdvance(text) + 14);
}

void DevicePanel::explainCorrections(QSpinBox* box) {
    // A plain QSpinBox has no corrected() signal, so nothing is connected for it.
    auto* optional = qobject_cast<OptionalSpinBox*>(box);
    if (optional == nullptr) {
        return;
    }
    connect(optional, &OptionalSpinBox::corrected, this,
            [this, optional](QString const& typed, int value) {
                // The lower bound named is minimum() + 1, which leaves the minimum itself out of
                // the range shown. One arg() call fills all places at once, so a "%2" in the typed
                // text is not replaced.
                showResult(
                    tr("%1 is outside %2 to %3: the box now holds %4")
                        .arg(typed, optional->shownText(optional->minimum() + 1),
                             optional->shownText(optional->maximum()), optional->shownText(value)),
                    false);
            });
}

}  // namespace velmora::gui
