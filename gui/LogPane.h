#pragma once

// LogPane: the log lines of the ports and drivers as they happen, with a level filter.
//
// Lines reach the pane from LogRelay through queued calls, so the thread that logs never touches
// the widget. The pane keeps the most recent lines and shows those at or above the chosen level.
// Threads: GUI thread only.

#include <deque>

#include <QWidget>

#include "gui/LogRelay.h"

class QComboBox;
class QPlainTextEdit;

namespace velmora::gui {

class Q_DECL_EXPORT LogPane : public QWidget {
    Q_OBJECT

public:
    explicit LogPane(QWidget* parent = nullptr);
    ~LogPane() override;

    // The text now shown, one line per log line (for tests and copying).
    QString shownText() const;
    // Chooses the lowest level shown.
    void setMinimumLevel(spdlog::level::level_enum level);

private:
    void append(LogLine const& line);
    void refill();
    bool shown(LogLine const& line) const;

    QComboBox* level_box_;
    QPlainTextEdit* view_;
    std::deque<LogLine> lines_;
    int listener_id_ = 0;

    static constexpr std::size_t kKept = 5000;
};

}  // namespace velmora::gui
