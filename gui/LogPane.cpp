#include "gui/LogPane.h"

#include <ctime>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace velmora::gui {

namespace {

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

QString formatLine(LogLine const& line) {
    using namespace std::chrono;
    auto const since_epoch = line.time.time_since_epoch();
    std::time_t const seconds = duration_cast<std::chrono::seconds>(since_epoch).count();
    auto const millis = duration_cast<milliseconds>(since_epoch).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    return QStringLiteral("%1.%2 %3 [%4] %5")
        .arg(QString::fromLatin1(stamp))
        .arg(millis, 3, 10, QLatin1Char('0'))
        .arg(levelName(line.level), -7)
        .arg(QString::fromStdString(line.logger))
        .arg(QString::fromStdString(line.text));
}

}  // namespace

LogPane::LogPane(QWidget* parent) : QWidget(parent) {
    level_box_ = new QComboBox(this);
    for (auto const level :
         {spdlog::level::debug, spdlog::level::info, spdlog::level::warn, spdlog::level::err}) {
        level_box_->addItem(levelName(level), static_cast<int>(level));
    }
    level_box_->setCurrentIndex(1);
    level_box_->setObjectName(QStringLiteral("logLevel"));
    auto* clear_button = new QPushButton(tr("Clear"), this);

    view_ = new QPlainTextEdit(this);
    view_->setObjectName(QStringLiteral("logView"));
    view_->setReadOnly(true);
    view_->setLineWrapMode(QPlainTextEdit::NoWrap);
    view_->setMaximumBlockCount(static_cast<int>(kKept));
    view_->setFont(QFont(QStringLiteral("monospace")));

    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(tr("Log"), this));
    bar->addStretch();
    bar->addWidget(new QLabel(tr("Show from level:"), this));
    bar->addWidget(level_box_);
    bar->addWidget(clear_button);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(bar);
    layout->addWidget(view_);

    connect(level_box_, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this] { refill(); });
    connect(clear_button, &QPushButton::clicked, this, [this] {
        lines_.clear();
        view_->clear();
    });

    auto relay = LogRelay::instance();
    for (auto const& line : relay->backlog()) {
        append(line);
    }
    listener_id_ = relay->addListener([this](LogLine const& line) {
        QMetaObject::invokeMethod(
            this, [this, line] { append(line); }, Qt::QueuedConnection);
    });
}

LogPane::~LogPane() {
    LogRelay::instance()->removeListener(listener_id_);
}

QString LogPane::shownText() const {
    return view_->toPlainText();
}

void LogPane::setMinimumLevel(spdlog::level::level_enum level) {
    int const index = level_box_->findData(static_cast<int>(level));
    if (index >= 0) {
        level_box_->setCurrentIndex(index);
    }
}

bool LogPane::shown(LogLine const& line) const {
    return static_cast<int>(line.level) >= level_box_->currentData().toInt();
}

void LogPane::append(LogLine const& line) {
    lines_.push_back(line);
    if (lines_.size() > kKept) {
        lines_.pop_front();
    }
    if (shown(line)) {
        auto* bar = view_->verticalScrollBar();
        bool const at_end = bar->value() == bar->maximum();
        view_->appendPlainText(formatLine(line));
        if (at_end) {
            bar->setValue(bar->maximum());
        }
    }
}

void LogPane::refill() {
    QStringList text;
    for (auto const& line : lines_) {
        if (shown(line)) {
            text << formatLine(line);
        }
    }
    view_->setPlainText(text.join(QLatin1Char('\n')));
    view_->verticalScrollBar()->setValue(view_->verticalScrollBar()->maximum());
}

}  // namespace velmora::gui
