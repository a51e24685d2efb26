/*
 * Moves an empty QObject to a thread and posts jobs to it as queued calls, so that the thread's
 * event loop runs them in order. Ending works the same way: finish() posts the quit as one more
 * call and waits.
 */
#include <gui/PortWorker.h>

#include <exception>

namespace velmora::gui {

PortWorker::PortWorker(QObject* parent)
    : QObject(parent), logger_("PortWorker"), context_(new QObject) {
    thread_.setObjectName(QStringLiteral("port worker"));
    context_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, context_, &QObject::deleteLater);
    thread_.start();
}

PortWorker::~PortWorker() {
    finish();
}

void PortWorker::submit(std::function<void()> job) {
    // Counted before queueing, so the worker's decrement cannot come first.
    int const now = ++pending_;
    emit pendingChanged(now);
    QMetaObject::invokeMethod(
        context_,
        [this, job = std::move(job)] {
            try {
                job();
            } catch (std::exception const& error) {
                logger_->error("Operation failed: {}", error.what());
            }
            int const left = --pending_;
            QMetaObject::invokeMethod(
                this, [this, left] { emit pendingChanged(left); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void PortWorker::finish(std::function<void()> last) {
    if (finished_) {
        return;
    }
    // Set first, so that the destructor's call after an explicit finish() returns at once.
    finished_ = true;
    if (last) {
        submit(std::move(last));
    }
    // Queued behind every job already submitted, so they all run before the thread ends.
    QMetaObject::invokeMethod(
        context_, [this] { thread_.quit(); }, Qt::QueuedConnection);
    thread_.wait();
}

}  // namespace velmora::gui
