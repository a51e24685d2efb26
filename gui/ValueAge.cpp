#include <gui/ValueAge.h>

#include <QGraphicsOpacityEffect>
#include <QLabel>

namespace velmora::gui {

namespace {
constexpr double kGreyedOpacity = 0.4;
}  // namespace

ValueAge::ValueAge(QLabel* age_label, std::vector<QWidget*> shown, QObject* parent)
    : QObject(parent), age_label_(age_label), shown_(std::move(shown)) {}

void ValueAge::fresh(Clock::time_point at) {
    have_frame_ = true;
    last_frame_ = at;
    if (stale_) {
        stale_ = false;
        grey(false);
        age_label_->clear();
    }
}

void ValueAge::update(Clock::time_point now, bool current) {
    if (current || !have_frame_) {
        return;
    }
    if (!stale_) {
        stale_ = true;
        grey(true);
    }
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(now - last_frame_);
    age_label_->setText(tr("last frame %1 s ago").arg(seconds.count()));
}

void ValueAge::clear() {
    have_frame_ = false;
    stale_ = false;
    grey(false);
    age_label_->clear();
}

QString ValueAge::ageText() const {
    return age_label_->text();
}

void ValueAge::grey(bool greyed) {
    // The effect is there only while greyed: even a disabled one makes each repaint of the widget
    // repaint everything behind it, which at 30 repaints a second of a large map costs more than
    // drawing the map.
    for (QWidget* widget : shown_) {
        if (greyed) {
            auto* effect = new QGraphicsOpacityEffect(widget);
            effect->setOpacity(kGreyedOpacity);
            widget->setGraphicsEffect(effect);
        } else if (widget->graphicsEffect() != nullptr) {
            widget->setGraphicsEffect(nullptr);
        }
    }
}

}  // namespace velmora::gui
