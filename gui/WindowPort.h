#pragma once

// WindowPort: the window's port as the panels see it: the device's port stack on the launcher's
// port (devices/DevicePort.h, with a recording tap for the Record button and the serial monitor),
// the worker thread that runs every operation on it, whether it is open, and which panel's reader
// (if any) owns its input. Panels enable their controls from this state and submit their device
// operations here.
//
// The GUI-side state (open, reader) changes only on the GUI thread, when a job's result comes back.
// Failures: jobs report their own results; nothing here fails.
// Threads: GUI thread, except that jobs run on the worker.

#include <cstdint>
#include <functional>
#include <memory>

#include <QObject>
#include <QString>

#include <devices/DevicePort.h>
#include <portlink/ISerial.h>

#include <gui/PortWorker.h>

namespace velmora::gui {

class Q_DECL_EXPORT WindowPort : public QObject {
    Q_OBJECT

public:
    WindowPort(std::shared_ptr<portlink::ISerial> const& port, QObject* parent = nullptr);
    ~WindowPort() override;

    // The stack; open, close and the lost-device check run on the worker.
    devices::DevicePort& device() const { return *device_; }
    // The layer of a driver that needs nothing of its own (the remote control), also the one for
    // operations on the port as a whole.
    std::shared_ptr<portlink::ForwardingPort> const& port() const { return device_->remotePort(); }

    // Runs `job` on the worker after the jobs before it. `done`, if given, then runs on the GUI
    // thread (queued to `receiver`; dropped if the receiver has gone).
    void run(std::function<void()> job);
    template <typename Result>
    void run(QObject* receiver, std::function<Result()> job, std::function<void(Result)> done);

    // This window's tag on the lines logged for it (LogRelay): every job on the worker carries it,
    // and so do the lines the window's panels log for the port on other threads.
    std::uint64_t logWindow() const { return log_window_; }

    bool isOpen() const { return open_; }
    QString path() const { return path_; }
    void setOpen(bool open, QString const& path);

    // The panel whose reader owns the port's input, or nullptr. While one is set, operations that
    // read the port are not offered by any panel.
    QObject* reader() const { return reader_; }
    void setReader(QObject* owner);
    // Open, and no reader: device commands may be submitted.
    bool commandsAllowed() const { return open_ && reader_ == nullptr; }
    int pending() const { return worker_.pending(); }

    // Ends the worker after its jobs and `last`; used once, when the window goes.
    void finish(std::function<void()> last) { worker_.finish(std::move(last)); }

signals:
    void stateChanged();

private:
    // `job` with the port's path as the log source of the worker while it runs.
    std::function<void()> tagged(std::function<void()> job) const;

    std::unique_ptr<devices::DevicePort> device_;
    PortWorker worker_;
    std::uint64_t log_window_;
    bool open_ = false;
    QString path_;
    QObject* reader_ = nullptr;
};

template <typename Result>
void WindowPort::run(QObject* receiver, std::function<Result()> job,
                     std::function<void(Result)> done) {
    worker_.submit(tagged([receiver, job = std::move(job), done = std::move(done)] {
        Result result = job();
        QMetaObject::invokeMethod(
            receiver, [done, result = std::move(result)] { done(result); }, Qt::QueuedConnection);
    }));
}

}  // namespace velmora::gui
