/*
 * Makes one trial connection to the broker and reports how it ended. The client is driven by hand
 * on the calling thread: the callbacks store what they saw in an Answer, and the waiting loop
 * watches it until something arrives or the time runs out. The outcome is then sorted into a
 * failure of the attempt, the broker's own reply, a close or a time-out, and a TLS failure is
 * looked into once more for a clearer reason.
 */
#include <uwbd/BrokerCheck.h>

#include <mosquitto.h>

#include <memory>
#include <optional>

#include <uwbd/TlsDiagnosis.h>
#include <uwbd/TlsSettings.h>

namespace velmora::uwbd {

namespace {

using Clock = std::chrono::steady_clock;
// Longest wait of one loop call, so the deadline is looked at about this often even when the
// network is silent.
constexpr int kLoopStepMs = 50;

// What the callbacks saw; they run inside mosquitto_loop on this thread.
struct Answer {
    // The broker's reply code, 0 when it accepted; empty until it replies.
    std::optional<int> connack;
    std::optional<int> closed;
};

void onConnect(mosquitto* /*client*/, void* answer, int result) {
    static_cast<Answer*>(answer)->connack = result;
}

void onDisconnect(mosquitto* /*client*/, void* answer, int result) {
    static_cast<Answer*>(answer)->closed = result;
}

struct Client {
    mosquitto* client;
    // The library accepts a null client id only together with a clean session, hence the true.
    // Creation can fail and leave client null.
    explicit Client(Answer* answer) : client(mosquitto_new(nullptr, true, answer)) {}
    ~Client() {
        if (client != nullptr) {
            forgetSecuritySettings(client);
            mosquitto_destroy(client);
        }
    }
    Client(Client const&) = delete;
    Client& operator=(Client const&) = delete;
};

// Runs the client until the broker answered or closed, or `until`.
std::optional<int> awaitAnswer(mosquitto* client, Answer& answer, Clock::time_point until) {
    // An empty result has three meanings: a reply, a close or the deadline. The caller tells them
    // apart by looking at the Answer.
    while (!answer.connack && !answer.closed && Clock::now() < until) {
        int const result = mosquitto_loop(client, kLoopStepMs, 1);
        // A callback may have run during the very call that returns an error; what it stored says
        // more than the loop's code, so it wins.
        if (result != MOSQ_ERR_SUCCESS && !answer.connack && !answer.closed) {
            return result;
        }
    }
    return std::nullopt;
}

}  // namespace

ConnectFailure checkBrokerConnection(MqttConfig const& config, std::chrono::milliseconds limit) {
    mosquitto_lib_init();
    Answer answer;
    // Declared after answer and so destroyed before it: the client holds a pointer to answer.
    Client const owner(&answer);
    mosquitto* client = owner.client;
    if (client == nullptr) {
        return {BrokerError::Unreachable, "cannot create the client"};
    }
    if (auto problem = applySecuritySettings(client, config)) {
        return {BrokerError::TlsFailed, *problem};
    }
    // Set before connecting, so that no reply can come before there is a callback to note it.
    mosquitto_connect_callback_set(client, &onConnect);
    mosquitto_disconnect_callback_set(client, &onDisconnect);
    auto const until = Clock::now() + limit;
    int const started =
        mosquitto_connect_async(client, config.host.c_str(), config.port, config.keepalive_s);
    ConnectFailure failure;
    if (started != MOSQ_ERR_SUCCESS) {
        failure = failureOfAttempt(started);
    } else if (auto const error = awaitAnswer(client, answer, until)) {
        failure = failureOfAttempt(*error);
    } else if (answer.connack) {
        failure = failureOfConnack(*answer.connack, !config.username.empty());
        if (*answer.connack == 0) {
            mosquitto_disconnect(client);
            // One more turn of the loop gives the library a chance to send the disconnect.
            mosquitto_loop(client, kLoopStepMs, 1);
        }
        // The broker replied, so the TLS handshake, if there was one, had succeeded and needs no
        // diagnosis.
        return failure;
    } else if (answer.closed) {
        // Closed before any answer: over TLS, the handshake is what failed.
        failure = config.tls()
                      ? ConnectFailure{BrokerError::TlsFailed, mosquitto_strerror(*answer.closed)}
                      : failureOfAttempt(*answer.closed);
    } else {
        return {BrokerError::Unreachable, "no answer within the time-out"};
    }
    if (failure.error == BrokerError::TlsFailed && config.tls()) {
        ConnectFailure found = diagnoseTlsFailure(config, limit);
        // None means that the diagnosis found no cause; the first failure then stands.
        if (found.error != BrokerError::None) {
            return found;
        }
    }
    return failure;
}

}  // namespace velmora::uwbd
