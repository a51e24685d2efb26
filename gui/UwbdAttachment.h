#pragma once

// UwbdAttachment: the console's link to one device that uwbd holds, through uwbd's control socket
// (docs/control.md). It watches the device (its status messages, its positions, the operations any
// client runs on it) on a thread of its own, and runs the operations the user asks for on another,
// one at a time, each on a connection of its own so that a slow device never holds up the watch.
// Everything it reports arrives on the GUI thread as signals.
//
// States: Connecting until uwbd answers the watch; then the device's own state as uwbd tells it
// (online, lost, offline); Gone once uwbd could not be reached or closed the connection, which the
// window shows as lost: the values stop and say so instead of standing still. A gone uwbd is
// looked for again once a second, and the watch starts again when it is back.
//
// Failures: nothing throws out of it. An operation that uwbd refused or that failed ends in an
// answer with ok false and uwbd's error text.
// Threads: GUI thread; the watch and the operations run on their own threads, which the
// destructor ends (an operation still waiting is given up at once).

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QObject>
#include <QString>

#include <anchornet/RtlsDevice.h>
#include <nlohmann/json.hpp>

namespace velmora::gui {

class PortWorker;

// A device in uwbd's list.
struct UwbdDevice {
    QString name;
    QString kind;   // "rtls" or "beacon"
    QString state;  // from its status message: "online", "lost", "offline"
};

// The answer to an operation run through uwbd, or an operation another client ran.
// NOLINTNEXTLINE(bugprone-exception-escape): JSON values' moves are not marked noexcept
struct UwbdAnswer {
    QString operation;
    bool ok = false;
    QString text;   // uwbd's text for people, or its error
    QString error;  // the error's reason ("device_failed", ...), empty when ok
    nlohmann::ordered_json data;
    nlohmann::ordered_json read_back;
};

class Q_DECL_EXPORT UwbdAttachment : public QObject {
    Q_OBJECT

public:
    enum class State { Connecting, Online, Lost, Offline, Gone };

    UwbdAttachment(QString socket, QString device, QObject* parent = nullptr);
    ~UwbdAttachment() override;

    UwbdAttachment(UwbdAttachment const&) = delete;
    UwbdAttachment& operator=(UwbdAttachment const&) = delete;

    // uwbd's devices (blocking, bounded by `limit`); throws control::ControlError with a sentence
    // for people when uwbd cannot be reached or does not answer.
    static std::vector<UwbdDevice> listDevices(std::string const& socket,
                                               std::chrono::milliseconds limit);

    // Sends the operation (named as in docs/control.md, e.g. "rtls.set.update-time" with
    // {"ms": 300}); operationAnswered follows.
    void runOperation(QString const& operation, nlohmann::ordered_json args);
    // Operations submitted whose answer has not come yet.
    int pendingOperations() const { return pending_; }

    QString socket() const { return socket_; }
    QString device() const { return device_; }
    State state() const { return state_; }
    // The state in words, as the window shows it.
    QString stateText() const;

signals:
    void stateChanged();
    void trackerFrame(velmora::RtlsDevice::tracker_msg_t const& frame);
    void beaconPoint(float distance, float angle);
    void operationAnswered(velmora::gui::UwbdAnswer const& answer);
    // An operation by another client (or by this console on its own connection), as watchers see.
    void operationSeen(velmora::gui::UwbdAnswer const& answer);
    // uwbd dropped this many watched messages because the console read too slowly.
    void messagesLost(long count);

private:
    void watchLoop();
    // On the GUI thread: one watched message.
    void take(nlohmann::ordered_json const& message);
    void setState(State state, QString const& detail = QString());

    QString socket_;
    QString device_;
    State state_ = State::Connecting;
    QString detail_;  // why Gone
    int pending_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread watcher_;
    std::unique_ptr<PortWorker> operations_;
};

}  // namespace velmora::gui
