#include <gui/WindowPort.h>

#include <gui/LogRelay.h>

namespace velmora::gui {

namespace {

devices::DevicePortOptions recorded() {
    devices::DevicePortOptions options;
    options.record = true;
    return options;
}

}  // namespace

WindowPort::WindowPort(std::shared_ptr<portlink::ISerial> const& port, QObject* parent)
    : QObject(parent), device_(std::make_unique<devices::DevicePort>(port, recorded())) {
    connect(&worker_, &PortWorker::pendingChanged, this, &WindowPort::stateChanged);
}

WindowPort::~WindowPort() = default;

void WindowPort::run(std::function<void()> job) {
    worker_.submit(tagged(std::move(job)));
}

std::function<void()> WindowPort::tagged(std::function<void()> job) const {
    // The job's log lines say which port they are about.
    return [source = path_.toStdString(), job = std::move(job)] {
        LogRelay::setThreadSource(source);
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
