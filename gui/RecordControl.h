#pragma once

// RecordControl: the Record button of the console, with the capture file's name and the bytes
// recorded shown while it runs. It starts and stops the recording tap that sits between the
// window's port and the drivers (portlink/RecordingSerial.h); a recording may start and stop at
// any time, the port open or closed.
//
// Failures: a file that cannot be created is shown beside the button; nothing throws.
// Threads: GUI thread only (the tap itself records on whichever thread uses the port).

#include <memory>

#include <QString>
#include <QWidget>

#include <portlink/RecordingSerial.h>

class QLabel;
class QPushButton;
class QTimer;

namespace velmora::gui {

class Q_DECL_EXPORT RecordControl : public QWidget {
    Q_OBJECT

public:
    RecordControl(std::shared_ptr<portlink::RecordingSerial> tap, QWidget* parent = nullptr);

    // What the button does, also for tests: false (and the reason shown) when the file cannot be
    // created.
    bool startRecording(QString const& path);
    void stopRecording();
    bool recording() const { return tap_->recording(); }
    QString statusText() const;

private:
    void toggle();
    void updateStatus();

    std::shared_ptr<portlink::RecordingSerial> tap_;
    QPushButton* button_;
    QLabel* status_;
    QTimer* timer_;
    QString last_path_;
};

}  // namespace velmora::gui
