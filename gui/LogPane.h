#pragma once

// LogPane: the log lines of the ports and drivers as they happen, with a level filter, search and
// saving to a file.
//
// Lines reach the pane from LogRelay through an inbox that the pane empties at most ten times a
// second, so the thread that logs never touches the widget and a fast stream costs one update per
// batch. A line logged while working for a port begins with the port's path. The pane keeps the
// most recent lines and shows those at or above the chosen level, a line (or a few lines) that
// comes again right after itself folded into one "... repeated N times" (RepeatFolder.h). It
// follows new lines while its end is in view; once the user scrolls up it stays where it is (new
// lines and filter changes keep the first line in view) and offers "Jump to end" until the end is
// in view again.
//
// Each window's pane shows its own device's lines, or (with "All windows") every window's. A line
// is a window's when it was logged for the window's port: by a job on the window's worker, by the
// reading thread of one of its panels (tagged once its first frame came), or by the window itself
// about its device (LogRelay tags each such line with WindowPort::logWindow). Lines of no window
// (the program's own, a simulated device's thread, a reading thread before its first frame) show
// in every pane, so nothing is hidden from the window that it may concern. A pane of no window
// shows every line.
// Threads: GUI thread only.

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include <QWidget>

#include <gui/BatchInbox.h>
#include <gui/LogRelay.h>
#include <gui/RepeatFolder.h>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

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
    // The window whose device the pane is about (WindowPort::logWindow; 0: none).
    void setWindow(std::uint64_t window);
    // Every window's lines (true) or this window's device's (false, the default).
    void setAllWindows(bool all);
    bool allWindows() const;
    // Whether new lines scroll into view (the end is in view).
    bool following() const { return following_; }
    // Shows the last line and follows new ones again.
    void jumpToEnd();
    // The first line in view, as shown.
    QString firstLineInView() const;
    // Selects the next line (after the selection, wrapping round) that contains `text`; false
    // when none does.
    bool find(QString const& text);
    // Writes the lines now shown to `path`; false (and nothing written) when it cannot.
    bool saveTo(QString const& path) const;
    QPlainTextEdit* view() const { return view_; }

protected:
    // Ctrl+End in the view: to the end, following again.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Kept {
        std::uint64_t number;
        LogLine line;
    };
    // The constructor's parts: the bar above the view and the view, then what the controls do.
    void buildLayout(QPushButton* save_button, QPushButton* clear_button);
    void connectParts(QPushButton* save_button, QPushButton* clear_button);
    void takeLines();
    void append(std::vector<LogLine> lines);
    void showRows(std::vector<RepeatFolder::Row> const& rows);
    void refill();
    // The number of the line at the top of the view (0 with none), and putting it back at the top
    // after the view's text changed (or the end, while the pane follows).
    std::uint64_t topNumber() const;
    void keepPlace(std::uint64_t top_number);
    bool shown(LogLine const& line) const;
    // Runs `change` as the pane's own move of the view, not the user's.
    void quietly(std::function<void()> const& change);
    void noteScroll();
    void chooseFile();

    QComboBox* level_box_;
    QComboBox* scope_box_;
    QLineEdit* find_edit_;
    QPushButton* end_button_;
    QPlainTextEdit* view_;
    QTimer* take_timer_;
    QTimer* quiet_timer_;
    RepeatFolder folder_;
    BatchInbox<LogLine> inbox_;
    std::deque<Kept> lines_;
    // The number of the kept line in each block of the view, oldest first.
    std::deque<std::uint64_t> shown_numbers_;
    std::uint64_t next_number_ = 0;
    bool following_ = true;
    bool scrolling_ = false;  // the pane itself moves the view
    int listener_id_ = 0;
    std::uint64_t window_ = 0;

    static constexpr std::size_t kKept = 5000;
    static constexpr int kTakeIntervalMs = 100;
};

}  // namespace velmora::gui
