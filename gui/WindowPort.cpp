/*
 * Ties one window to its port: jobs go to a single worker, tagged for the log, while the open
 * flag, path and reader stay with the window. State setters and the worker's pending count both
 * end in stateChanged, so panels need only that signal.
 */
#include <gui/WindowPort.h>

#include <atomic>

#include <gui/LogRelay.h>

namespace velmora::gui {

namespace {

std::uint64_t nextLogWindow() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

devices::DevicePortOptions recorded() {
    devices::DevicePortOptions options;
    options.record = true;
    return options;
}

}  // namespace

WindowPort::WindowPort(std::shared_ptr<portlink::ISerial> const& port, QObject* parent)
    : QObject(parent),
      device_(std::make_unique<devices::DevicePort>(port, recorded())),
      log_window_(nextLogWindow()) {
    connect(&worker_, &PortWorker::pendingChanged, this, &WindowPort::stateChanged);
}

WindowPort::~WindowPort() = default;

void WindowPort::run(std::function<void()> job) {
    worker_.submit(tagged(std::move(job)));
}

// Path and window number are copied at submit time, so a job still queued when setOpen changes the
// path logs under the old one, and the worker never touches path_.
std::function<void()> WindowPort::tagged(std::function<void()> job) const {
    // The job's log lines say which port they are about.
    return [source = path_.toStdString(), window = log_window_, job = std::move(job)] {
        LogRelay::setThreadSource(source);
        LogRelay::setThreadWindow(window);
        job();
    };
}

void WindowPort::setOpen(bool open, QString const& path) {
    open_ = open;
    path_ = path;
    if (!open) {
        reader_ = nullptr;
    }
    emit stateChanged();
}

void WindowPort::setReader(QObject* owner) {
    reader_ = owner;
    emit stateChanged();
}

}  // namespace velmora::gui
