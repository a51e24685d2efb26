/*
 * Asks uwbd for its devices without blocking the GUI and opens the chosen one in a separate
 * window. listDevices hands the query to worker_, whose job posts the result back to the GUI
 * thread, where showDevices fills the table. Table row i stands for devices_[i], so both must
 * change together; openDevice relies on it. listing_ lets one query run at a time, and showDevices
 * clears it after success and failure alike.
 */
#include <gui/AttachDialog.h>

#include <utility>

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <control/ControlClient.h>

#include <gui/ConsoleSettings.h>
#include <gui/PortWorker.h>
#include <gui/UwbdWindow.h>

namespace velmora::gui {

namespace {

constexpr std::chrono::seconds kListLimit(5);

// Carries one query's outcome from the worker to the GUI thread; an empty `error` means uwbd
// answered, even if `devices` is empty too.
struct Listing {
    std::vector<UwbdDevice> devices;
    QString error;
};

}  // namespace

AttachDialog::AttachDialog(QWidget* parent)
    : QDialog(parent),
      worker_(std::make_unique<PortWorker>()),
      socket_edit_(new QLineEdit(loadUwbdSocket(), this)),
      list_button_(new QPushButton(tr("List devices"), this)),
      table_(new QTableWidget(0, 3, this)),
      message_(new QLabel(this)),
      open_button_(new QPushButton(tr("Open"), this)) {
    setWindowTitle(tr("Attach to uwbd"));
    socket_edit_->setObjectName(QStringLiteral("uwbdSocket"));
    table_->setHorizontalHeaderLabels({tr("Device"), tr("Kind"), tr("State")});
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    message_->setWordWrap(true);
    open_button_->setEnabled(false);

    auto* socket_row = new QHBoxLayout();
    socket_row->addWidget(new QLabel(tr("Control socket"), this));
    socket_row->addWidget(socket_edit_, 1);
    socket_row->addWidget(list_button_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The box's accepted signal is left unconnected, so Open leaves the dialog up and further
    // devices can be opened from the same list.
    buttons->addButton(open_button_, QDialogButtonBox::AcceptRole);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(socket_row);
    layout->addWidget(table_, 1);
    layout->addWidget(message_);
    layout->addWidget(buttons);

    connect(list_button_, &QPushButton::clicked, this, &AttachDialog::listDevices);
    connect(socket_edit_, &QLineEdit::returnPressed, this, &AttachDialog::listDevices);
    connect(table_, &QTableWidget::itemSelectionChanged, this,
            [this] { open_button_->setEnabled(!table_->selectedItems().isEmpty()); });
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row) { openDevice(row); });
    connect(open_button_, &QPushButton::clicked, this, [this] {
        auto const selected = table_->selectedItems();
        if (!selected.isEmpty()) {
            openDevice(selected.front()->row());
        }
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    resize(520, 320);
}

AttachDialog::~AttachDialog() {
    // Done in the destructor's body, while the members still exist, because a submitted job
    // captures `this`.
    worker_->finish();
}

void AttachDialog::setSocket(QString const& path) {
    socket_edit_->setText(path);
}

QString AttachDialog::socket() const {
    return socket_edit_->text().trimmed();
}

QString AttachDialog::messageShown() const {
    return message_->text();
}

void AttachDialog::listDevices() {
    // Return in the socket field also leads here, so disabling the button alone would not keep out
    // a second query.
    if (listing_) {
        return;
    }
    listing_ = true;
    list_button_->setEnabled(false);
    message_->setText(tr("Asking uwbd..."));
    // Read here because widgets belong to the GUI thread; the job gets its own copy of the path.
    QString const path = socket();
    worker_->submit([this, path] {
        Listing listing;
        try {
            listing.devices = UwbdAttachment::listDevices(path.toStdString(), kListLimit);
        } catch (control::ControlError const& error) {
            listing.error = QString::fromStdString(error.what());
        }
        // Queued to the dialog's thread, since the job must not touch widgets; Qt drops the call
        // if the dialog is destroyed first. The lambda is mutable so that the device list can be
        // moved out.
        QMetaObject::invokeMethod(
            this,
            [this, path, listing = std::move(listing)]() mutable {
                // Kept apart from the text field: after listing /a, typing /b and pressing Open
                // still opens the device through /a, where it was found.
                listed_socket_ = path;
                showDevices(std::move(listing.devices), listing.error);
            },
            Qt::QueuedConnection);
    });
}

void AttachDialog::showDevices(std::vector<UwbdDevice> devices, QString const& error) {
    listing_ = false;
    list_button_->setEnabled(true);
    devices_ = std::move(devices);
    // After an error the list is empty, so this removes the rows of the previous listing as well.
    table_->setRowCount(static_cast<int>(devices_.size()));
    int row = 0;
    for (auto const& device : devices_) {
        int column = 0;
        for (auto const& text : {device.name, device.kind, device.state}) {
            table_->setItem(row, column++, new QTableWidgetItem(text));
        }
        ++row;
    }
    if (!error.isEmpty()) {
        message_->setText(error);
    } else if (devices_.empty()) {
        message_->setText(tr("uwbd serves no device"));
    } else {
        message_->setText(
            tr("%n device(s); choose one to open", nullptr, static_cast<int>(devices_.size())));
        // Selecting the first row enables Open through itemSelectionChanged.
        table_->selectRow(0);
    }
}

UwbdWindow* AttachDialog::openDevice(int row) {
    if (row < 0 || row >= static_cast<int>(devices_.size())) {
        return nullptr;
    }
    // Saved here and not after listing, so a mistyped path never replaces the remembered one.
    saveUwbdSocket(listed_socket_);
    // Without a parent the window outlives the dialog, and WA_DeleteOnClose is then what frees it;
    // a caller must not use the returned pointer after the window closes.
    auto* window = new UwbdWindow(listed_socket_, devices_[static_cast<std::size_t>(row)], nullptr);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    return window;
}

}  // namespace velmora::gui
