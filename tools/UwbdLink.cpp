/*
 * Sends one JSON request at a time to uwbd and reads the reply from the same connection. run() and
 * devices() each send, then block in answer() for one message; watch() does the same for its
 * acknowledgement and then stays in a receive loop. Requests carry no identifier, so a reply has
 * to be read before the next request is sent.
 */
#include <tools/UwbdLink.h>

#include <memory>

#include <tools/CommandFailure.h>

namespace velmora::uwbctl {

namespace {

// An operation waits behind the device's current exchange and may quiet a tracker first.
constexpr auto kAnswerLimit = std::chrono::seconds(60);
// Bounds one receive, so the loops get to look at their time limit or stop condition about five
// times a second even when uwbd is silent.
constexpr auto kWatchCheck = std::chrono::milliseconds(200);

std::unique_ptr<control::ControlClient> connect(GlobalOptions const& options) {
    try {
        return std::make_unique<control::ControlClient>(options.uwbd_socket);
    } catch (control::ControlError const& error) {
        throw CommandFailure(kPortFailed, error.what());
    }
}

// uwbd's error answer as the command's failure.
[[noreturn]] void refused(nlohmann::ordered_json const& answer) {
    // A missing reason reads as empty text, matches none of the usage reasons below and so ends as
    // a device failure; "unknown_device" ends as wrong usage.
    std::string const reason = answer.value("reason", "");
    std::string const message = "uwbd: " + answer.value("error", std::string("refused"));
    bool const usage = reason == "bad_request" || reason == "unknown_device" ||
                       reason == "not_allowed" || reason == "wrong_kind";
    throw CommandFailure(usage ? kWrongUsage : kDeviceFailed, message);
}

}  // namespace

UwbdLink::UwbdLink(GlobalOptions const& options)
    : device_(options.uwbd_device), client_(connect(options)) {}

// Returns the next message that is not an error; an error message leaves through refused(), which
// throws. An empty receive only means that one check passed without a message, so the loop goes on
// until the limit.
nlohmann::ordered_json UwbdLink::answer(std::chrono::milliseconds limit) {
    auto const until = std::chrono::steady_clock::now() + limit;
    try {
        while (std::chrono::steady_clock::now() < until) {
            auto message = client_->receive(kWatchCheck);
            if (!message) {
                continue;
            }
            std::string const type = message->value("type", "");
            if (type == "error") {
                refused(*message);
            }
            return *message;
        }
    } catch (control::ControlError const& error) {
        throw CommandFailure(kPortFailed, error.what());
    }
    throw CommandFailure(kDeviceFailed, "uwbd at " + client_->path() + " did not answer");
}

operations::OperationResult UwbdLink::run(operations::Operation const& operation) {
    client_->send({{"request", "operation"},
                   {"device", device_},
                   {"operation", operation.name},
                   {"args", operation.args}});
    auto const result = answer(kAnswerLimit);
    // Members absent from the answer become empty text, an empty object and a JSON null, so a
    // caller can tell a missing read_back by its null.
    return {result.value("text", ""), result.value("data", nlohmann::ordered_json::object()),
            result.value("read_back", nlohmann::ordered_json())};
}

nlohmann::ordered_json UwbdLink::devices() {
    client_->send({{"request", "list"}});
    return answer(kAnswerLimit).value("devices", nlohmann::ordered_json::array());
}

void UwbdLink::watch(std::function<bool(nlohmann::ordered_json const&)> const& on_message,
                     std::function<bool()> const& stopping) {
    client_->send({{"request", "watch"}, {"device", device_}});
    // Taking the acknowledgement here keeps it from on_message, and a refused watch throws before
    // the loop starts.
    answer(kAnswerLimit);  // "watching"
    try {
        while (!stopping()) {
            auto message = client_->receive(kWatchCheck);
            if (message && !on_message(*message)) {
                return;
            }
        }
    } catch (control::ControlError const& error) {
        throw CommandFailure(kDeviceFailed, error.what());
    }
}

}  // namespace velmora::uwbctl
