#pragma once

// DevicePanel: what the window needs from each device's panel. A panel builds its driver on the
// session's port, submits its operations to the session, and enables its controls from the
// session's state (open, busy, whose reader runs).
//
// Threads: GUI thread only.

#include <QWidget>

namespace velmora::gui {

class PortSession;

class DevicePanel : public QWidget {
    Q_OBJECT

public:
    DevicePanel(PortSession* session, QWidget* parent) : QWidget(parent), session_(session) {}

    // Submits whatever ends this panel's reader (if one runs), so that jobs submitted afterwards
    // find the port free. Called before the port is closed and when the window goes.
    virtual void stopReading() = 0;

protected:
    PortSession* session_;
};

}  // namespace velmora::gui
