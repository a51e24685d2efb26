/*
 * Copies the bytes a port receives into a bounded store and shows them as text or hexadecimal
 * rows. The tap's watcher appends to the store as data is read; on the GUI thread a timer asks the
 * store for what lies past the last offset shown. Offsets count from the first byte received and
 * do not go back when bytes are trimmed or cleared, so the view can tell new bytes from lost ones.
 * refresh() appends to the view where it can, and rebuild() draws it afresh from the store where
 * it cannot.
 */
#include <gui/SerialMonitor.h>

#include <QComboBox>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

#include <portlink/RecordingSerial.h>

namespace velmora::gui {

namespace {

constexpr int kRefreshMs = 100;
constexpr std::size_t kRowBytes = 16;
// Hexadecimal rows for every kept byte, with room to spare.
constexpr int kShownBlocks = static_cast<int>(SerialMonitor::kKeptBytes / kRowBytes) + 64;

// ASCII only, from space to tilde. Callers convert to unsigned char first, since a plain char may
// be negative from 0x80 up.
bool printable(unsigned char byte) {
    return byte >= 0x20 && byte < 0x7f;
}

}  // namespace

void ReceivedBytes::append(uint8_t const* data, std::size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_.append(reinterpret_cast<char const*>(data), count);
    // Trimmed in steps, so that a stream of single bytes does not move the whole buffer each time.
    if (bytes_.size() > 2 * capacity_) {
        // With a capacity of 65536, the append that brings the size to 131073 drops the oldest
        // 65537 bytes. Until then since() can return up to twice the capacity.
        std::size_t const dropped = bytes_.size() - capacity_;
        bytes_.erase(0, dropped);
        first_ += dropped;
    }
}

void ReceivedBytes::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The cleared bytes still count: first_ moves past them, so end() stays the same and offsets
    // held by the view remain in order.
    first_ += bytes_.size();
    bytes_.clear();
}

uint64_t ReceivedBytes::end() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return first_ + bytes_.size();
}

std::pair<uint64_t, std::string> ReceivedBytes::since(uint64_t offset) const {
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t const end = first_ + bytes_.size();
    // Clamped to the kept range, so substr() gets no position past the end: a dropped offset moves
    // up to first_, and one beyond the newest byte gives an empty string.
    uint64_t const from = std::min(std::max(offset, first_), end);
    return {from, bytes_.substr(static_cast<std::size_t>(from - first_))};
}

// Each byte is converted without regard to its neighbours, so refresh() can convert a new chunk
// alone and append it. UTF-8 is not decoded: a two-byte character shows as two dots.
QString monitorText(std::string const& bytes) {
    QString text;
    text.reserve(static_cast<int>(bytes.size()));
    for (char const c : bytes) {
        auto const byte = static_cast<unsigned char>(c);
        if (byte == '\r') {
            continue;  // the line feed after it ends the line
        }
        if (byte == '\n' || byte == '\t' || printable(byte)) {
            text += QLatin1Char(c);
        } else {
            text += QChar(0x00B7);
        }
    }
    return text;
}

// Rows are cut from the start of `bytes`, not at multiples of sixteen of `offset`, so a caller
// continuing a view must pass bytes that begin at a row's start.
QString hexRows(std::string const& bytes, uint64_t offset) {
    QStringList rows;
    for (std::size_t start = 0; start < bytes.size(); start += kRowBytes) {
        QString row = QStringLiteral("%1 ").arg(offset + start, 8, 16, QLatin1Char('0'));
        QString characters;
        for (std::size_t i = start; i < start + kRowBytes; ++i) {
            if (i < bytes.size()) {
                auto const byte = static_cast<unsigned char>(bytes[i]);
                row += QStringLiteral(" %1").arg(byte, 2, 16, QLatin1Char('0'));
                characters +=
                    printable(byte) ? QLatin1Char(static_cast<char>(byte)) : QLatin1Char('.');
            } else {
                // As wide as one byte's cell, so the character column lines up in a short row:
                // five bytes are followed by eleven of these.
                row += QStringLiteral("   ");
            }
        }
        rows << row + QStringLiteral("  |") + characters + QLatin1Char('|');
    }
    return rows.join(QLatin1Char('\n'));
}

SerialMonitor::SerialMonitor(std::shared_ptr<portlink::RecordingSerial> tap, QWidget* parent)
    : QWidget(parent),
      tap_(std::move(tap)),
      received_(std::make_shared<ReceivedBytes>(kKeptBytes)) {
    setObjectName(QStringLiteral("serialMonitor"));
    form_box_ = new QComboBox(this);
    form_box_->addItem(tr("Text"));
    form_box_->addItem(tr("Hexadecimal"));
    pause_button_ = new QPushButton(tr("Pause"), this);
    pause_button_->setCheckable(true);
    pause_button_->setToolTip(tr("Keep the view as it is; the bytes are still kept"));
    clear_button_ = new QPushButton(tr("Clear"), this);
    count_label_ = new QLabel(this);
    view_ = new QPlainTextEdit(this);
    view_->setObjectName(QStringLiteral("serialMonitorText"));
    view_->setReadOnly(true);
    view_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // 65536 / 16 + 64 = 4160 lines; beyond that the view drops lines from its top, in text form
    // too.
    view_->setMaximumBlockCount(kShownBlocks);
    QFont fixed(QStringLiteral("monospace"));
    fixed.setStyleHint(QFont::TypeWriter);
    view_->setFont(fixed);

    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(tr("Received bytes as:"), this));
    bar->addWidget(form_box_);
    bar->addWidget(pause_button_);
    bar->addWidget(clear_button_);
    bar->addStretch();
    bar->addWidget(count_label_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(view_, 1);

    connect(form_box_, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { setHexadecimal(index == 1); });
    connect(pause_button_, &QPushButton::toggled, this, &SerialMonitor::setPaused);
    connect(clear_button_, &QPushButton::clicked, this, &SerialMonitor::clear);

    // Only the received side, copied on the reading thread.
    std::weak_ptr<ReceivedBytes> const into = received_;
    // The watcher holds the store weakly and does not touch the widget, so a call that comes as
    // the monitor goes finds either a live store or nothing to do.
    tap_->setWatcher([into](portlink::CaptureKind kind, uint8_t const* data, std::size_t count) {
        if (kind != portlink::CaptureKind::DeviceSent) {
            return;
        }
        if (auto received = into.lock()) {
            received->append(data, count);
        }
    });
    timer_ = new QTimer(this);
    timer_->setInterval(kRefreshMs);
    connect(timer_, &QTimer::timeout, this, &SerialMonitor::refresh);
    timer_->start();
    // The widget is not visible yet, so this only fills in the count; showEvent() brings the first
    // bytes.
    refresh();
}

SerialMonitor::~SerialMonitor() {
    // The tap is shared and can outlive this widget.
    tap_->setWatcher({});
}

void SerialMonitor::setHexadecimal(bool hex) {
    if (form_box_->currentIndex() != (hex ? 1 : 0)) {
        form_box_->setCurrentIndex(hex ? 1 : 0);  // comes back here through the signal
        return;
    }
    hex_ = hex;
    // Redrawn even while paused, which also takes in the bytes that arrived since the pause.
    rebuild();
}

void SerialMonitor::setPaused(bool paused) {
    if (pause_button_->isChecked() != paused) {
        pause_button_->setChecked(paused);  // comes back here through the signal
        return;
    }
    paused_ = paused;
    pause_button_->setText(paused ? tr("Follow") : tr("Pause"));
    // On resuming, a visible view catches up at once; on pausing, only the count is updated.
    refresh();
}

void SerialMonitor::clear() {
    received_->clear();
    // refresh() would not do here: clearing leaves end() unchanged, so it could find nothing new
    // and keep the old text.
    rebuild();
}

void SerialMonitor::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt already counts the widget as visible here, so refresh() gets past its isVisible() test.
    refresh();
}

QString SerialMonitor::shownText() const {
    return view_->toPlainText();
}

void SerialMonitor::rebuild() {
    auto const [first, bytes] = received_->since(0);
    view_->setPlainText(hex_ ? hexRows(bytes, first) : monitorText(bytes));
    shown_to_ = first + bytes.size();
    // With first 0 and 40 bytes, the last row starts at 32 and is open with 8 bytes in it. With 32
    // bytes the row is closed and the next one starts at 32.
    row_start_ = first + bytes.size() / kRowBytes * kRowBytes;
    row_open_ = bytes.size() % kRowBytes != 0;
    shown_bytes_ = bytes.size();
    view_->verticalScrollBar()->setValue(view_->verticalScrollBar()->maximum());
}

void SerialMonitor::refresh() {
    uint64_t const end = received_->end();
    count_label_->setText(tr("%1 bytes received").arg(end));
    // A hidden monitor only keeps the bytes; it catches up when it is shown.
    if (paused_ || end == shown_to_ || !isVisible()) {
        return;
    }
    // Hexadecimal: the open row is drawn again from its start with what has joined it.
    uint64_t const from = hex_ ? row_start_ : shown_to_;
    auto const [first, bytes] = received_->since(from);
    // A later start than asked for means a gap. The second test holds the view to 131072 bytes,
    // which the line limit cannot do for text with few line ends.
    if (first != from || shown_bytes_ + bytes.size() > 2 * kKeptBytes) {
        rebuild();  // bytes were dropped meanwhile, or the view has grown too long
        return;
    }
    QTextCursor cursor(view_->document());
    cursor.movePosition(QTextCursor::End);
    if (hex_) {
        // Continuing from 40 bytes with 10 more, bytes 32 to 49 are fetched: the open row is
        // removed and two rows replace it. A full row stays, and needs a line break because
        // hexRows() ends without one.
        if (row_open_) {
            cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        } else if (!view_->document()->isEmpty()) {
            cursor.insertText(QStringLiteral("\n"));
        }
        cursor.insertText(hexRows(bytes, first));
        row_start_ = first + bytes.size() / kRowBytes * kRowBytes;
        row_open_ = bytes.size() % kRowBytes != 0;
        // Counts only the new bytes, not the redrawn ones: 32 + 18 - 40 = 10. It needs the old
        // shown_to_, so it comes before that is updated.
        shown_bytes_ += static_cast<std::size_t>(first + bytes.size() - shown_to_);
    } else {
        cursor.insertText(monitorText(bytes));
        shown_bytes_ += bytes.size();
    }
    shown_to_ = first + bytes.size();
    view_->verticalScrollBar()->setValue(view_->verticalScrollBar()->maximum());
}

}  // namespace velmora::gui
