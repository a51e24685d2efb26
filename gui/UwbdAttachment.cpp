/*
 * Carries one device's traffic between uwbd's control socket and the GUI thread. watchLoop holds a
 * watch connection on its own thread and posts each message to take, which turns it into a signal
 * or a state change. runOperation hands a request to the PortWorker, which opens a fresh
 * connection, waits in answerFrom and posts the UwbdAnswer back. The threads share only the atomic
 * stopping_ and names fixed at construction; state_, detail_ and pending_ belong to the GUI
 * thread, and queued calls bridge the two sides.
 */
#include <gui/UwbdAttachment.h>

#include <utility>

#include <control/ControlClient.h>
#include <control/WatchedMessages.h>

#include <gui/PortWorker.h>

namespace velmora::gui {

namespace {

using Json = nlohmann::ordered_json;

// How often the threads look at the stop flag while they wait for uwbd.
constexpr auto kStopCheck = std::chrono::milliseconds(100);
// How often a window whose uwbd went away looks for it again.
constexpr auto kRetryInterval = std::chrono::seconds(1);
// An operation waits behind the device's current exchange and may quiet a tracker first.
constexpr auto kAnswerLimit = std::chrono::seconds(60);

// The fields of uwbd's messages, read so that a field of another type reads as missing.
std::string stringOf(Json const& message, char const* key) {
    // find gives end() for a value that is not an object, so such a message reads as having no
    // fields.
    auto const found = message.find(key);
    if (found == message.end() || !found->is_string()) {
        return {};
    }
    return found->get<std::string>();
}

QString textOf(Json const& message, char const* key) {
    return QString::fromStdString(stringOf(message, key));
}

bool flagOf(Json const& message, char const* key) {
    auto const found = message.find(key);
    return found != message.end() && found->is_boolean() && found->get<bool>();
}

// The answer to an operation, or the device_operation message watchers see.
UwbdAnswer answerOf(Json const& message, QString const& operation) {
    UwbdAnswer answer;
    answer.operation = operation;
    std::string const type = stringOf(message, "type");
    if (type == "result") {
        answer.ok = true;
        answer.text = textOf(message, "text");
    } else if (type == "device_operation") {
        answer.ok = flagOf(message, "ok");
        answer.text = textOf(message, answer.ok ? "text" : "error");
    } else {
        // Any other type counts as a refusal, so an unknown message ends as a failed answer with
        // ok left false.
        answer.text = textOf(message, "error");
        answer.error = textOf(message, "reason");
    }
    // A missing field becomes JSON null, which the window reads as nothing to show.
    answer.data = message.value("data", Json());
    answer.read_back = message.value("read_back", Json());
    return answer;
}

UwbdAnswer failure(QString const& operation, QString const& text) {
    UwbdAnswer answer;
    answer.operation = operation;
    answer.text = text;
    answer.error = QStringLiteral("unreachable");
    return answer;
}

// The next message that is an answer (not a watched message), within `limit` or until `stop`.
std::optional<Json> answerFrom(control::ControlClient& client, std::chrono::milliseconds limit,
                               std::atomic<bool> const& stop) {
    // The limit is waited out in slices of kStopCheck, so setting `stop` ends even a 60 s wait
    // after about 100 ms. The first message ends it whatever its type, as the callers use a
    // connection that carries one request and no watch.
    auto const until = std::chrono::steady_clock::now() + limit;
    while (!stop && std::chrono::steady_clock::now() < until) {
        auto message = client.receive(kStopCheck);
        if (message) {
            return message;
        }
    }
    return std::nullopt;
}

}  // namespace

UwbdAttachment::UwbdAttachment(QString socket, QString device, QObject* parent)
    : QObject(parent),
      socket_(std::move(socket)),
      device_(std::move(device)),
      operations_(std::make_unique<PortWorker>()) {
    // Started in the body, once every member is initialised, because watchLoop reads socket_,
    // device_ and stopping_ at once.
    watcher_ = std::thread([this] { watchLoop(); });
}

UwbdAttachment::~UwbdAttachment() {
    // The flag comes first: watchLoop leaves its loops only when it is set, so join() would
    // otherwise never return, and an operation in answerFrom would wait out its limit.
    stopping_ = true;
    operations_->finish();
    if (watcher_.joinable()) {
        watcher_.join();
    }
}

std::vector<UwbdDevice> UwbdAttachment::listDevices(std::string const& socket,
                                                    std::chrono::milliseconds limit) {
    control::ControlClient client(socket);
    client.send({{"request", "list"}});
    std::atomic<bool> never{false};
    auto const answer = answerFrom(client, limit, never);
    if (!answer) {
        throw control::ControlError("uwbd at " + socket + " did not answer");
    }
    if (stringOf(*answer, "type") != "devices") {
        std::string const error = stringOf(*answer, "error");
        throw control::ControlError("uwbd: " + (error.empty() ? "no list of devices" : error));
    }
    std::vector<UwbdDevice> devices;
    for (auto const& entry : answer->value("devices", Json::array())) {
        if (!entry.is_object() || stringOf(entry, "name").empty()) {
            continue;  // nothing to open
        }
        Json const status = entry.value("status", Json::object());
        devices.push_back({textOf(entry, "name"), textOf(entry, "kind"),
                           status.is_object() ? textOf(status, "state") : QString()});
    }
    return devices;
}

void UwbdAttachment::runOperation(QString const& operation, Json args) {
    // Counted on the GUI thread before the work is queued, so pendingOperations() includes the
    // operation as soon as this returns.
    ++pending_;
    std::string const socket = socket_.toStdString();
    Json request{{"request", "operation"},
                 {"device", device_.toStdString()},
                 {"operation", operation.toStdString()},
                 {"args", std::move(args)}};
    operations_->submit([this, socket, operation, request = std::move(request)] {
        UwbdAnswer answer;
        // Operations still queued at shutdown end here, without connecting and without an answer.
        if (stopping_) {
            return;
        }
        try {
            control::ControlClient client(socket);
            client.send(request);
            auto const message = answerFrom(client, kAnswerLimit, stopping_);
            answer = message ? answerOf(*message, operation)
                             : failure(operation, tr("uwbd did not answer"));
        } catch (control::ControlError const& error) {
            answer = failure(operation, QString::fromStdString(error.what()));
        }
        QMetaObject::invokeMethod(
            this,
            [this, answer] {
                // Counted down before the signal, so a slot that asks pendingOperations() sees
                // this operation as finished.
                --pending_;
                emit operationAnswered(answer);
            },
            Qt::QueuedConnection);
    });
}

QString UwbdAttachment::stateText() const {
    switch (state_) {
        case State::Connecting:
            return tr("connecting to uwbd");
        case State::Online:
            return tr("online");
        case State::Lost:
            return tr("Device lost (uwbd cannot reach it)");
        case State::Offline:
            return tr("Device offline (uwbd no longer serves it)");
        case State::Gone:
            return tr("Device lost: %1").arg(detail_);
    }
    return {};
}

void UwbdAttachment::setState(State state, QString const& detail) {
    // A repeated status causes no signal. The detail is compared too, so a new reason for Gone is
    // still told.
    if (state == state_ && detail == detail_) {
        return;
    }
    state_ = state;
    detail_ = detail;
    emit stateChanged();
}

void UwbdAttachment::watchLoop() {
    auto post = [this](Json message) {
        QMetaObject::invokeMethod(
            this, [this, message = std::move(message)] { take(message); }, Qt::QueuedConnection);
    };
    auto gone = [this](std::string const& why) {
        QMetaObject::invokeMethod(
            this, [this, why] { setState(State::Gone, QString::fromStdString(why)); },
            Qt::QueuedConnection);
    };
    while (!stopping_) {
        // Each pass opens a new connection and repeats the watch request. A ControlError leaves
        // the inner loop for the retry below, while a receive that merely times out gives no
        // message and the loop goes on.
        try {
            control::ControlClient client(socket_.toStdString());
            client.send({{"request", "watch"}, {"device", device_.toStdString()}});
            while (!stopping_) {
                if (auto message = client.receive(kStopCheck)) {
                    post(std::move(*message));
                }
            }
        } catch (control::ControlError const& error) {
            if (!stopping_) {
                gone(error.what());
            }
        }
        // uwbd may come back (restarted, upgraded): watch again once it does.
        auto const retry = std::chrono::steady_clock::now() + kRetryInterval;
        // Sleeping in 100 ms steps instead of a whole second keeps the destructor's join() from
        // waiting out the retry interval.
        while (!stopping_ && std::chrono::steady_clock::now() < retry) {
            std::this_thread::sleep_for(kStopCheck);
        }
    }
}

// Runs on the GUI thread through the queued call in watchLoop, so it may change state_ and emit
// without a lock. Message types it does not know are dropped.
void UwbdAttachment::take(Json const& message) {
    std::string const type = stringOf(message, "type");
    if (type == "tracker_frame") {
        if (auto frame = control::trackerFrameOf(message)) {
            emit trackerFrame(*frame);
        }
    } else if (type == "beacon_point") {
        if (auto point = control::beaconPointOf(message)) {
            emit beaconPoint(point->distance, point->angle);
        }
    } else if (type == "device_status") {
        std::string const state = stringOf(message, "state");
        if (state.empty()) {
            return;  // no state to tell
        }
        // A state word other than these two, "lost" included, shows as Lost. The detail is left
        // empty, which clears the reason a former Gone left behind.
        setState(state == "online"    ? State::Online
                 : state == "offline" ? State::Offline
                                      : State::Lost);
    } else if (type == "device_operation") {
        emit operationSeen(answerOf(message, textOf(message, "operation")));
    } else if (type == "lost_messages") {
        auto const count = message.find("count");
        if (count != message.end() && count->is_number_integer()) {
            emit messagesLost(count->get<long>());
        }
    } else if (type == "error") {
        // The watch itself was refused (no such device, not allowed): nothing will come.
        setState(State::Gone, textOf(message, "error"));
    }
}

}  // namespace velmora::gui
