/*
 * Keeps the open state, path and reader of one port, passes jobs to its worker thread, and signals
 * when these are set or the pending count changes.
 */
#include "gui/PortSession.h"

namespace velmora::gui {

PortSession::PortSession(std::shared_ptr<portlink::ISerial> port, QObject* parent)
    : QObject(parent), port_(std::move(port)) {
    connect(&worker_, &PortWorker::pendingChanged, this, &PortSession::stateChanged);
}

PortSession::~PortSession() = default;

void PortSession::run(std::function<void()> job) {
    worker_.submit(std::move(job));
}

void PortSession::setOpen(bool open, QString const& path) {
    open_ = open;
    path_ = path;
    // A closed port has no reader.
    if (!open) {
        reader_ = nullptr;
    }
    emit stateChanged();
}

void PortSession::setReader(QObject* owner) {
    reader_ = owner;
    emit stateChanged();
}

}  // namespace velmora::gui
