#pragma once

// PortWorker: the one thread on which every operation on the window's port runs, one at a time,
// in the order submitted, so that device input and output never block the GUI thread.
//
// A job is a plain function; it reports back by posting a queued call to a GUI object
// (QMetaObject::invokeMethod with Qt::QueuedConnection), never by touching a widget itself.
// Jobs catch what they expect; an exception that escapes a job is logged and dropped.
//
// Threads: submit() and pending() may be called from any thread; finish() from the thread that
// built the worker, once.

#include <atomic>
#include <functional>

#include <QObject>
#include <QThread>

#include <logger/Logger.h>

namespace velmora::gui {

class Q_DECL_EXPORT PortWorker : public QObject {
    Q_OBJECT

public:
    explicit PortWorker(QObject* parent = nullptr);
    ~PortWorker() override;

    void submit(std::function<void()> job);
    // Jobs submitted and not yet finished.
    int pending() const { return pending_.load(); }
    // Runs the jobs already submitted, then `last`, and ends the thread; returns when it has ended.
    void finish(std::function<void()> last = {});

signals:
    // Emitted (queued, on the GUI thread) whenever the number of pending jobs changes.
    void pendingChanged(int pending);

private:
    utility::logger::Logger logger_;
    QThread thread_;
    QObject* context_;  // lives on thread_; jobs are queued to it
    std::atomic<int> pending_{0};
    bool finished_ = false;
};

}  // namespace velmora::gui
