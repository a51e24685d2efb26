#pragma once

// ValueAge: the age of the values a panel shows from its device's frames (a position, a table, a
// view, a rate). While frames come they are shown as they are; once frames stop (a gap, a lost
// device, reading stopped) they are greyed and a label says "last frame N s ago", so a value on
// the screen is never taken for a current one. clear() is for when nothing of the device is to be
// shown any more (the port closed, another device opened); the panel then empties its values.
//
// Greying is an opacity effect on each widget: the views stay usable (zoom, scroll, select).
// Failures: none. Threads: GUI thread.

#include <chrono>
#include <vector>

#include <QObject>

class QLabel;
class QWidget;

namespace velmora::gui {

class Q_DECL_EXPORT ValueAge : public QObject {
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock;

    // `age_label` says how old the values are; `shown` are the widgets that show them.
    ValueAge(QLabel* age_label, std::vector<QWidget*> shown, QObject* parent);

    // A frame was shown at `at`: the values are current.
    void fresh(Clock::time_point at);
    // The values stop being current at `now` (or are no longer): greyed, with their age, when a
    // frame was shown at all.
    void update(Clock::time_point now, bool current);
    // Nothing is shown: no greying, no age.
    void clear();

    bool stale() const { return stale_; }
    // "last frame N s ago" while stale, empty otherwise.
    QString ageText() const;

private:
    void grey(bool greyed);

    QLabel* age_label_;
    std::vector<QWidget*> shown_;
    bool have_frame_ = false;
    bool stale_ = false;
    Clock::time_point last_frame_{};
};

}  // namespace velmora::gui
