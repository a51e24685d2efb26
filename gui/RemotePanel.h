#pragma once

// RemotePanel: the hand-held remote control: buzzer on and off, button mode hold or toggle, and
// reading both settings back.
//
// Threads: GUI thread; the driver is used on the worker only.

#include <memory>

#include <gui/DevicePanel.h>

class QLabel;
class QPushButton;

namespace velmora {
class TandryRemoteControl;
}

namespace velmora::gui {

class Q_DECL_EXPORT RemotePanel : public DevicePanel {
    Q_OBJECT

public:
    RemotePanel(WindowPort* window_port, QWidget* parent = nullptr);
    ~RemotePanel() override;

    void stopReading() override {}  // the remote has no reader

    void setBuzzer(bool on);
    void setButtonMode(int mode);
    void readBack();

    // What the last read-back showed, e.g. "toggle" and "on".
    QString buttonModeShown() const;
    QString buzzerShown() const;

protected:
    void updateControls() override;
    void forgetReadValues() override;

private:
    std::shared_ptr<TandryRemoteControl> remote_;
    QPushButton* buzzer_on_button_;
    QPushButton* buzzer_off_button_;
    QPushButton* hold_button_;
    QPushButton* toggle_button_;
    QPushButton* read_button_;
    QLabel* mode_label_;
    QLabel* buzzer_label_;
};

}  // namespace velmora::gui
