#pragma once

// DevicePanel: the common part of the three device panels. A panel builds its driver on the
// window's port (WindowPort), submits each operation to that port's worker, shows the outcome of
// the last operation, and enables its controls from the port's state (open, whose reader runs).
//
// Failures: an operation that returns false shows "failed" with its name; the driver's own log
// lines in the log pane say why. The result line keeps its height when empty, so the panel does
// not shift as results come and go.
// Threads: GUI thread only; the jobs run on the worker.

#include <functional>
#include <memory>

#include <QString>
#include <QWidget>

class QLabel;
class QSpinBox;

namespace velmora::gui {

class WindowPort;

class Q_DECL_EXPORT DevicePanel : public QWidget {
    Q_OBJECT

public:
    DevicePanel(WindowPort* window_port, QWidget* parent);

    // Submits whatever ends this panel's reader (if one runs), so that jobs submitted afterwards
    // find the port free. Called before the port is closed and when the window goes.
    virtual void stopReading() = 0;
    // Whether the panel reads the device's positions now.
    virtual bool reading() const { return false; }
    // The device is back after a loss during which this panel was reading: read it again as
    // before (whatever must be asked of the device first, then its positions).
    virtual void resumeReading() {}
    // Empties what the panel shows from the device's frames: the port was closed by the user, or
    // a device was opened (after a loss the values stay, greyed with their age, until then).
    virtual void clearShownValues() {}

    // The outcome of the last operation, as shown.
    QString lastResult() const;

protected:
    // Runs `operation` on the worker; on the GUI thread afterwards shows "<what>: done" or
    // "<what>: failed" and calls `after` with the result.
    void runOperation(QString const& what, std::function<bool()> operation,
                      std::function<void(bool)> after = {});
    void showResult(QString const& text, bool ok);
    // Says in the result line when `box` (an OptionalSpinBox) brought a typed number into its
    // range.
    void explainCorrections(QSpinBox* box);
    // Called whenever the window port's state changes; enables and disables the controls.
    virtual void updateControls() = 0;
    // Called when the port has closed: what was read from the device may not hold for the device
    // the port opens on next, so the panel shows it as not read.
    virtual void forgetReadValues() {}
    // Lays the panel out as its settings column beside `view`; the user moves the line between
    // them. The column scrolls up and down on a small screen instead of squeezing the editors, and
    // never sideways: it is never narrower than its content, so every control and label shows
    // whole.
    void placeBesideSettings(QWidget* settings, QWidget* view,
                             QString const& scroll_name = QString());
    // Lets `button` shrink to its text when the column is short of room (a style may ask more).
    static void allowNarrow(QWidget* button);

    WindowPort* window_port_;
    QLabel* result_;

private:
    bool was_open_ = false;
};

}  // namespace velmora::gui
