#pragma once

// AttachDialog: File > Attach to uwbd. Asks for uwbd's control socket (the one last used, else
// uwbd's usual one), lists uwbd's devices with their kind and state, and opens the chosen one in
// a window of its own (UwbdWindow) as a device on a port of the console's own is shown. The socket
// is remembered once a device was opened through it.
//
// Failures: a socket that cannot be reached, or a uwbd that does not answer, shows its sentence in
// the dialog; nothing throws.
// Threads: GUI thread; the list is asked for on a worker thread.

#include <memory>
#include <vector>

#include <QDialog>

#include <gui/UwbdAttachment.h>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace velmora::gui {

class PortWorker;
class UwbdWindow;

class Q_DECL_EXPORT AttachDialog : public QDialog {
    Q_OBJECT

public:
    explicit AttachDialog(QWidget* parent = nullptr);
    ~AttachDialog() override;

    AttachDialog(AttachDialog const&) = delete;
    AttachDialog& operator=(AttachDialog const&) = delete;

    void setSocket(QString const& path);
    QString socket() const;
    // Asks uwbd for its devices; the table fills when it answers.
    void listDevices();
    // Opens the device of `row` in a new window (shown, deleted when closed); nullptr when there
    // is no such row.
    UwbdWindow* openDevice(int row);

    bool listing() const { return listing_; }
    std::vector<UwbdDevice> const& devices() const { return devices_; }
    QTableWidget* deviceTable() const { return table_; }
    // The dialog's message: how many devices, or why there are none.
    QString messageShown() const;

private:
    void showDevices(std::vector<UwbdDevice> devices, QString const& error);

    std::unique_ptr<PortWorker> worker_;
    std::vector<UwbdDevice> devices_;
    QString listed_socket_;
    bool listing_ = false;
    QLineEdit* socket_edit_;
    QPushButton* list_button_;
    QTableWidget* table_;
    QLabel* message_;
    QPushButton* open_button_;
};

}  // namespace velmora::gui
