#pragma once

// SerialMonitor: what the window's port receives, as it arrives: as text (line ends kept, other
// control bytes shown as a middle dot) or as hexadecimal rows of sixteen bytes with their offset
// and printable characters. Following, the view appends and scrolls with the data; paused, it
// stays as it is while the bytes are still kept. While the monitor is hidden (another tab is
// shown) it only keeps the bytes, and catches up when shown.
//
// The bytes come from the window's recording tap (RecordingSerial::setWatcher) on whatever thread
// reads the port; the watcher only copies them into ReceivedBytes, which keeps the last kKeptBytes.
// The view takes what is new a few times a second.
//
// Failures: none; bytes older than the kept ones are dropped (the view starts again from the
// oldest one kept).
// Threads: the widget on the GUI thread; ReceivedBytes from any thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace velmora::portlink {
class RecordingSerial;
}

namespace velmora::gui {

// The last `capacity` bytes received, numbered from the first byte ever received (offset 0).
class Q_DECL_EXPORT ReceivedBytes {
public:
    explicit ReceivedBytes(std::size_t capacity) : capacity_(capacity) {}

    void append(uint8_t const* data, std::size_t count);
    void clear();
    // Offset one past the newest byte: every byte ever received.
    uint64_t end() const;
    // The kept bytes at and after `offset`, with the offset of the first one returned (later than
    // `offset` when older bytes have been dropped).
    std::pair<uint64_t, std::string> since(uint64_t offset) const;

private:
    std::size_t const capacity_;
    mutable std::mutex mutex_;
    std::string bytes_;  // the kept bytes; bytes_[0] is at offset first_
    uint64_t first_ = 0;
};

// The bytes as the text view shows them.
Q_DECL_EXPORT QString monitorText(std::string const& bytes);
// Rows of sixteen bytes: "00000010  48 65 6c 6c 6f ...  |Hello|", the first at `offset`, one
// row per line without a final line end.
Q_DECL_EXPORT QString hexRows(std::string const& bytes, uint64_t offset);

class Q_DECL_EXPORT SerialMonitor : public QWidget {
    Q_OBJECT

public:
    SerialMonitor(std::shared_ptr<portlink::RecordingSerial> tap, QWidget* parent = nullptr);
    ~SerialMonitor() override;

    void setHexadecimal(bool hex);
    bool hexadecimal() const { return hex_; }
    void setPaused(bool paused);
    bool paused() const { return paused_; }
    void clear();
    // Takes in what arrived since the last time (the timer does this several times a second).
    void refresh();

    QString shownText() const;
    uint64_t receivedBytes() const { return received_->end(); }

    static constexpr std::size_t kKeptBytes = 64 * 1024;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    std::shared_ptr<portlink::RecordingSerial> tap_;
    std::shared_ptr<ReceivedBytes> received_;
    QComboBox* form_box_;
    QPushButton* pause_button_;
    QPushButton* clear_button_;
    QLabel* count_label_;
    QPlainTextEdit* view_;
    QTimer* timer_;
    bool hex_ = false;
    bool paused_ = false;
    // Text: the offset after the last byte shown. Hexadecimal: the offset of the last row shown,
    // which is drawn again while it fills up.
    uint64_t shown_to_ = 0;
    uint64_t row_start_ = 0;
    bool row_open_ = false;
    std::size_t shown_bytes_ = 0;
};

}  // namespace velmora::gui
