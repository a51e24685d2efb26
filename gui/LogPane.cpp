/*
 * Shows log lines in a text view, filtered and folded, while the threads that log them only fill
 * an inbox. The relay's listener puts a line in the inbox, a timer on the GUI thread empties it,
 * and append numbers and keeps each line, passes those the filter lets through to the folder and
 * shows the rows that come out. A change of filter rebuilds the view from the kept lines. The line
 * numbers tie the kept lines to the view's rows, so the place in view can be found again after the
 * text changes.
 */
#include <gui/LogPane.h>

#include <algorithm>
#include <ctime>

#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

namespace velmora::gui {

namespace {

// Anything above error falls to the default.
QString levelName(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
            return QStringLiteral("trace");
        case spdlog::level::debug:
            return QStringLiteral("debug");
        case spdlog::level::info:
            return QStringLiteral("info");
        case spdlog::level::warn:
            return QStringLiteral("warning");
        case spdlog::level::err:
            return QStringLiteral("error");
        default:
            return QStringLiteral("critical");
    }
}

// Local time of day; the milliseconds are padded to three digits, so 7 ms past 12:30:05 reads
// "12:30:05.007".
QString timeStamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    auto const since_epoch = time.time_since_epoch();
    std::time_t const seconds = duration_cast<std::chrono::seconds>(since_epoch).count();
    auto const millis = duration_cast<milliseconds>(since_epoch).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    return QStringLiteral("%1.%2")
        .arg(QString::fromLatin1(stamp))
        .arg(millis, 3, 10, QLatin1Char('0'));
}

// The level is padded on the right to 7 characters, the length of "warning", so that what follows
// lines up. The message goes in last, so a "%1" within it stays as it is.
QString formatLine(LogLine const& line) {
    QString const source =
        line.source.empty() ? QString() : QString::fromStdString(line.source) + QLatin1Char(' ');
    return QStringLiteral("%1 %2 %3[%4] %5")
        .arg(timeStamp(line.time))
        .arg(levelName(line.level), -7)
        .arg(source)
        .arg(QString::fromStdString(line.logger))
        .arg(QString::fromStdString(line.text));
}

// A run of repeats ends with the time of its last line.
QString formatRow(RepeatFolder::Row const& row) {
    if (row.repeated == 0) {
        return formatLine(row.line);
    }
    return timeStamp(row.line.time) + QLatin1Char(' ') +
           QString::fromStdString(RepeatFolder::repeatText(row));
}

}  // namespace

LogPane::LogPane(QWidget* parent) : QWidget(parent) {
    level_box_ = new QComboBox(this);
    for (auto const level :
         {spdlog::level::debug, spdlog::level::info, spdlog::level::warn, spdlog::level::err}) {
        level_box_->addItem(levelName(level), static_cast<int>(level));
    }
    // Index 1 is info. Nothing is connected to the box yet, so this causes no refill.
    level_box_->setCurrentIndex(1);
    level_box_->setObjectName(QStringLiteral("logLevel"));
    scope_box_ = new QComboBox(this);
    scope_box_->addItem(tr("This window's device"), false);
    scope_box_->addItem(tr("All windows"), true);
    scope_box_->setObjectName(QStringLiteral("logScope"));
    find_edit_ = new QLineEdit(this);
    find_edit_->setObjectName(QStringLiteral("logFind"));
    find_edit_->setPlaceholderText(tr("Find (Enter: next)"));
    find_edit_->setClearButtonEnabled(true);
    end_button_ = new QPushButton(tr("Jump to end"), this);
    end_button_->setObjectName(QStringLiteral("logJumpToEnd"));
    // Kept in the bar's layout while hidden, so the bar does not shift when it comes and goes.
    auto policy = end_button_->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    end_button_->setSizePolicy(policy);
    end_button_->hide();
    auto* save_button = new QPushButton(tr("Save..."), this);
    auto* clear_button = new QPushButton(tr("Clear"), this);
    clear_button->setObjectName(QStringLiteral("logClear"));

    view_ = new QPlainTextEdit(this);
    view_->setObjectName(QStringLiteral("logView"));
    // Comes before the interaction flags are set, because setReadOnly sets those flags itself.
    view_->setReadOnly(true);
    // Keyboard navigation too; Ctrl+End goes to the last line and follows again.
    view_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view_->installEventFilter(this);
    // Also keeps one scroll bar step equal to one block: topNumber, keepPlace and firstLineInView
    // use the bar's value as a row index.
    view_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The same limit that showRows applies to shown_numbers_; the two must stay equal.
    view_->setMaximumBlockCount(static_cast<int>(kKept));
    view_->setFont(QFont(QStringLiteral("monospace")));

    buildLayout(save_button, clear_button);
    connectParts(save_button, clear_button);

    auto relay = LogRelay::instance();
    // Needs the view and the timers made above, because append shows rows and may start
    // quiet_timer_.
    append(relay->backlog());
    // The relay calls this on the thread that logs, with its mutex held. It must therefore touch
    // no widget and log nothing itself: a line logged here would wait for that same mutex.
    listener_id_ = relay->addListener([this](LogLine const& line) {
        if (inbox_.put(line)) {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // Starting a running timer would begin its 100 ms anew and put the batch off.
                    if (!take_timer_->isActive()) {
                        take_timer_->start();
                    }
                },
                Qt::QueuedConnection);
        }
    });
}

void LogPane::buildLayout(QPushButton* save_button, QPushButton* clear_button) {
    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(tr("Log"), this));
    bar->addWidget(end_button_);
    bar->addStretch();
    bar->addWidget(find_edit_);
    bar->addWidget(scope_box_);
    bar->addWidget(new QLabel(tr("Show from level:"), this));
    bar->addWidget(level_box_);
    bar->addWidget(save_button);
    bar->addWidget(clear_button);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(bar);
    layout->addWidget(view_);
}

void LogPane::connectParts(QPushButton* save_button, QPushButton* clear_button) {
    take_timer_ = new QTimer(this);
    // Fires once per batch; a later line starts it again through the listener.
    take_timer_->setSingleShot(true);
    take_timer_->setInterval(kTakeIntervalMs);
    connect(take_timer_, &QTimer::timeout, this, &LogPane::takeLines);
    quiet_timer_ = new QTimer(this);
    quiet_timer_->setSingleShot(true);
    quiet_timer_->setInterval(static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(RepeatFolder::kQuiet).count()));
    // No line need follow a run of repeats to end it: when the timer runs out, the folder gives up
    // what it still holds.
    connect(quiet_timer_, &QTimer::timeout, this, [this] { showRows(folder_.close()); });
    connect(level_box_, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this] { refill(); });
    connect(scope_box_, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this] { refill(); });
    connect(find_edit_, &QLineEdit::returnPressed, this, [this] { find(find_edit_->text()); });
    connect(end_button_, &QPushButton::clicked, this, &LogPane::jumpToEnd);
    connect(save_button, &QPushButton::clicked, this, &LogPane::chooseFile);
    // Forgets the kept lines too, so a later change of filter cannot bring them back, and starts a
    // new folder so that no held run appears in the empty view. The numbering goes on, and lines
    // still in the inbox will be shown.
    connect(clear_button, &QPushButton::clicked, this, [this] {
        lines_.clear();
        shown_numbers_.clear();
        folder_ = RepeatFolder();
        quiet_timer_->stop();
        view_->clear();
        jumpToEnd();
    });
    auto* bar_of_view = view_->verticalScrollBar();
    connect(bar_of_view, &QScrollBar::valueChanged, this, &LogPane::noteScroll);
    // A resize or new lines change the range: a following pane stays at the end, and one whose
    // end has come into view (a larger pane, a settled layout) follows again.
    connect(bar_of_view, &QScrollBar::rangeChanged, this, [this] {
        if (following_) {
            quietly([this] {
                view_->verticalScrollBar()->setValue(view_->verticalScrollBar()->maximum());
            });
        } else {
            noteScroll();
        }
    });
}

// Takes the relay's mutex, so a listener call in progress ends first and none can start
// afterwards, while the inbox still exists.
LogPane::~LogPane() {
    LogRelay::instance()->removeListener(listener_id_);
}

QString LogPane::shownText() const {
    return view_->toPlainText();
}

// A level the box does not offer, such as trace or critical, leaves the choice as it is. Otherwise
// the box's signal does the refill.
void LogPane::setMinimumLevel(spdlog::level::level_enum level) {
    int const index = level_box_->findData(static_cast<int>(level));
    if (index >= 0) {
        level_box_->setCurrentIndex(index);
    }
}

void LogPane::setWindow(std::uint64_t window) {
    window_ = window;
    refill();
}

void LogPane::setAllWindows(bool all) {
    scope_box_->setCurrentIndex(all ? 1 : 0);
}

bool LogPane::allWindows() const {
    return scope_box_->currentData().toBool();
}

// Window 0 on either side matches everything. With window_ 2, a line of window 3 shows only under
// "All windows", a line of window 0 in both scopes. Levels compare as numbers, rising with
// severity.
bool LogPane::shown(LogLine const& line) const {
    bool const ours = window_ == 0 || line.window == 0 || line.window == window_ || allWindows();
    return ours && static_cast<int>(line.level) >= level_box_->currentData().toInt();
}

// Puts back the earlier value instead of false, because calls nest: text added in showRows can
// change the scroll range, whose handler calls quietly again, and the outer change must still
// count as the pane's own.
void LogPane::quietly(std::function<void()> const& change) {
    bool const before = scrolling_;
    scrolling_ = true;
    change();
    scrolling_ = before;
}

void LogPane::noteScroll() {
    if (scrolling_) {
        return;
    }
    auto* bar = view_->verticalScrollBar();
    // Also true when all rows fit, as value and maximum are then both 0.
    following_ = bar->value() >= bar->maximum();
    end_button_->setVisible(!following_);
}

bool LogPane::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ && event->type() == QEvent::KeyPress) {
        auto const* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_End && key->modifiers() == Qt::ControlModifier) {
            // Moves the text cursor as well, so the keyboard goes on from the last line.
            view_->moveCursor(QTextCursor::End);
            jumpToEnd();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void LogPane::jumpToEnd() {
    // Set by hand, together with the button, because noteScroll ignores the quiet move below.
    following_ = true;
    end_button_->hide();
    quietly(
        [this] { view_->verticalScrollBar()->setValue(view_->verticalScrollBar()->maximum()); });
}

QString LogPane::firstLineInView() const {
    return view_->document()->findBlockByNumber(view_->verticalScrollBar()->value()).text();
}

void LogPane::takeLines() {
    append(inbox_.takeAll());
}

void LogPane::append(std::vector<LogLine> lines) {
    std::vector<RepeatFolder::Row> rows;
    for (auto& line : lines) {
        // Hidden lines get a number too, so numbers stay comparable when the filter changes.
        std::uint64_t const number = next_number_++;
        // The folder sees shown lines only, so a hidden line between two equal ones does not part
        // them.
        if (shown(line)) {
            auto let_out = folder_.add(number, line);
            rows.insert(rows.end(), let_out.begin(), let_out.end());
        }
        // Moved from only now, after the filter and the folder have read it.
        lines_.push_back({number, std::move(line)});
    }
    // Hidden lines count towards this limit as well.
    while (lines_.size() > kKept) {
        lines_.pop_front();
    }
    showRows(rows);
    if (folder_.holding()) {
        quiet_timer_->start();  // again: the run goes on
    }
}

void LogPane::showRows(std::vector<RepeatFolder::Row> const& rows) {
    if (rows.empty()) {
        return;
    }
    QStringList text;
    for (auto const& row : rows) {
        text << formatRow(row);
        shown_numbers_.push_back(row.number);
    }
    // The view drops its oldest lines beyond kKept: the line in view is found again by number.
    std::uint64_t const top_number = topNumber();
    quietly([&] {
        view_->appendPlainText(text.join(QLatin1Char('\n')));
        // Drops as many numbers as the view drops blocks: 4990 rows and 20 new ones make 5010, so
        // the 10 oldest go from both, and index and block number agree again.
        while (shown_numbers_.size() > kKept) {
            shown_numbers_.pop_front();
        }
        keepPlace(top_number);
    });
}

// With no rows the result is 0, which keepPlace turns into the first row.
std::uint64_t LogPane::topNumber() const {
    std::size_t const top = static_cast<std::size_t>(view_->verticalScrollBar()->value());
    return top < shown_numbers_.size() ? shown_numbers_[top] : 0;
}

void LogPane::keepPlace(std::uint64_t top_number) {
    auto* bar = view_->verticalScrollBar();
    if (following_) {
        bar->setValue(bar->maximum());
        return;
    }
    // The first line shown now is the one that was in view, or the next one still shown.
    auto const place = std::lower_bound(shown_numbers_.begin(), shown_numbers_.end(), top_number);
    // Needs the numbers in ascending order. With 3, 5 and 9 shown and 6 wanted, this is index 2,
    // the row numbered 9. Past the last row, the bar limits the value to its maximum.
    bar->setValue(static_cast<int>(place - shown_numbers_.begin()));
}

void LogPane::refill() {
    // Read before shown_numbers_ is cleared, or the place in view would be lost.
    std::uint64_t const top_number = topNumber();
    QStringList text;
    shown_numbers_.clear();
    // Folding starts afresh, since another filter changes which lines follow each other directly.
    folder_ = RepeatFolder();
    auto show = [&](std::vector<RepeatFolder::Row> const& rows) {
        for (auto const& row : rows) {
            text << formatRow(row);
            shown_numbers_.push_back(row.number);
        }
    };
    for (auto const& kept : lines_) {
        if (shown(kept.line)) {
            show(folder_.add(kept.number, kept.line));
        }
    }
    // A run that has been quiet long enough ends now, as it did when it was shown first.
    quiet_timer_->stop();
    if (std::chrono::system_clock::now() - folder_.lastTime() > RepeatFolder::kQuiet) {
        show(folder_.close());
    } else if (folder_.holding()) {
        quiet_timer_->start();
    }
    quietly([&] {
        view_->setPlainText(text.join(QLatin1Char('\n')));
        keepPlace(top_number);
    });
}

bool LogPane::find(QString const& text) {
    if (text.isEmpty()) {
        return false;
    }
    auto* document = view_->document();
    // The search starts after the current selection, so pressing Enter again steps from match to
    // match. It ignores case.
    QTextCursor found = document->find(text, view_->textCursor());
    if (found.isNull()) {
        found = document->find(text, QTextCursor(document));  // wrap round
    }
    if (found.isNull()) {
        return false;
    }
    // Not run through quietly: if the match scrolls the view away from its end, following stops as
    // it does when the user scrolls.
    view_->setTextCursor(found);
    return true;
}

bool LogPane::saveTo(QString const& path) const {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        return false;
    }
    QByteArray const text = (shownText() + QLatin1Char('\n')).toUtf8();
    // QSaveFile replaces the target only on commit, so a failed or short write leaves a file
    // already there untouched.
    return file.write(text) == text.size() && file.commit();
}

void LogPane::chooseFile() {
    QString const path = QFileDialog::getSaveFileName(
        this, tr("Save the log"), QStringLiteral("uwb-console.log"), tr("Log files (*.log *.txt)"));
    // An empty path means the dialog was cancelled, which needs no warning.
    if (!path.isEmpty() && !saveTo(path)) {
        QMessageBox::warning(this, tr("Save the log"), tr("Could not write %1.").arg(path));
    }
}

}  // namespace velmora::gui
