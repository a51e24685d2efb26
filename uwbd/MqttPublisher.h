#pragma once

// MqttPublisher: uwbd's one connection to the broker, through libmosquitto driven by a network
// thread of ours ("mqtt").
//
// - A position goes out on the caller's thread, as one write to the broker's socket: no hand-over
//   to another thread per message. The network thread reads what the broker sends (connection
//   and publish acknowledgements, ping answers), keeps the connection alive, finishes writes the
//   socket could not take at once, and connects again.
// - Positions (QoS 0 unless a device asks for 1, retained when it asks) leave in the order they
//   were handed in. While the broker is away they wait in a PositionQueue of mqtt.queue_limit
//   messages (the oldest dropped and counted beyond that; or only the newest per device, or none,
//   as the device's outage setting says) and go out, still in order and before any live one,
//   once the connection is back: paced, and each marked "late" (its "time" is when it was taken).
// - Retained topics (the status topics, QoS 1): the latest payload of each is kept and sent again
//   after every reconnect, so the broker always holds the current state.
// - A retained topic may have a source instead (a device's status): after a reconnect its payload
//   is made afresh, so the status sent then carries the current counters.
// - The service's status topic carries {"state":"online"} after each connect and a last will of
//   {"state":"offline"}, which the broker publishes when uwbd goes away without saying so.
// - After each connect uwbd subscribes to <prefix>/+/status until the broker has sent what it
//   holds there, and clears (an empty retained message) the status of every device that is not
//   configured: the status left by an earlier run that ended without a word.
// - With a command sink (MqttCommands.h), uwbd also subscribes to the command topics after each
//   connect (QoS 1) and hands every message there to the sink on the network thread, outside the
//   publisher's lock, with its retain flag; answers go out through publishAnswer.
// - A stop publishes the offline states, waits for the broker's acknowledgement of every QoS 1
//   message and for the end of that subscription, then sends DISCONNECT, so that nothing is in
//   flight when the socket closes and the broker sees a clean end (no last will).
// - Reconnects with back-off from 1 s to 4 s, doubling after every failed attempt.
// - Under MQTT 5 the broker answers a QoS 1 message it refuses (an ACL denies the topic, a quota)
//   with a PUBACK reason code; the refusal is logged once per topic and connection, kept for
//   refusedTopics(), and a refused message of a device counts as dropped. MQTT 3.1.1 has no such
//   answer: a broker drops what it refuses without a word, and so does QoS 0.
//
// Failures: setUp() and start() return false when the library refuses the settings (bad TLS
// files); the reason is logged. Nothing else fails towards the caller: an unreachable broker is
// retried. Why the last attempt failed is kept (brokerFailure(), ConnectFailure.h); a TLS or
// authentication failure is logged once per cause, a TLS one named by TlsDiagnosis.h.
// Credentials are handed to the library only and never logged. With tls_insecure every connect
// logs a warning.
//
// Threads: publish, publishRetained and the accessors may be called from any thread once start()
// returned; start and stop belong to the owner's thread. Every call into the library is made
// under mutex_, except the network thread's connection attempts, made while nothing else may
// touch the client (no connection: the other callers only queue). The library's callbacks run
// inside those calls and only note what happened (events_mutex_); the network thread acts on it.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/logger.h>

#include <uwbd/ConnectFailure.h>
#include <uwbd/MqttRequest.h>
#include <uwbd/PositionQueue.h>
#include <uwbd/ServiceConfig.h>

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;
using mosquitto_property = mqtt5__property;

namespace velmora::uwbd {

// How a device's positions go out: QoS, retained or not, and what is kept of them while the
// broker is away (PositionQueue.h).
struct PositionDelivery {
    int qos = 0;
    bool retain = false;
    OutageMode outage = OutageMode::All;
    int expiry_s = 0;  // MQTT 5: how long the broker may hand the position on (0: no limit)
};

class MqttPublisher {
public:
    MqttPublisher(MqttConfig config, std::shared_ptr<spdlog::logger> log);
    ~MqttPublisher();

    MqttPublisher(MqttPublisher const&) = delete;
    MqttPublisher& operator=(MqttPublisher const&) = delete;

    // Makes the client and gives it the settings, without connecting; false (logged) when the
    // library refuses them. start() does it when it has not been done.
    bool setUp();
    bool start();
    // Sends the offline state of the service, hands over what is queued if connected, disconnects
    // and ends the network thread; waits at most `limit` for the broker.
    void stop(std::chrono::milliseconds limit);

    void publish(std::shared_ptr<std::string const> const& topic, std::string payload,
                 std::shared_ptr<DeviceCounters> const& counters,
                 PositionDelivery const& delivery = {});
    void publishRetained(std::string const& topic, std::string payload);
    // Where the payload of a retained topic comes from when it is sent again after a reconnect;
    // called under the publisher's lock, so it must not call back into the publisher. Cleared
    // before what it refers to goes away.
    void setRetainedSource(std::string const& topic, std::function<std::string()> source);
    void clearRetainedSource(std::string const& topic);
    // The configured devices, whose statuses are kept when the broker holds them from before.
    void setDeviceNames(std::set<std::string> names);
    // An event (QoS 1, not retained), in order with the positions, queued like them while the
    // broker is away.
    void publishEvent(std::shared_ptr<std::string const> const& topic, std::string payload,
                      std::shared_ptr<DeviceCounters> const& counters);

    // Where messages on `filter` go (set before start()); see the header comment.
    using CommandSink = std::function<void(MqttRequest const&)>;
    void setCommandSink(std::string filter, CommandSink sink);
    // An answer to a command (QoS 1, not retained, with the request's correlation data under
    // MQTT 5); dropped, and logged, while not connected: the asker's own wait ends it.
    void publishAnswer(MqttAnswer const& answer);

    // Logs once per outage that there is no connection (called now and then by the owner).
    void warnIfDisconnected();

    bool connected() const;
    // Why the last connection attempt failed; BrokerError::None while connected.
    ConnectFailure brokerFailure() const;
    std::size_t queued() const;
    // A topic on which the broker refused a message since the last connect, and why.
    struct RefusedTopic {
        std::string topic;
        ConnectFailure failure;
    };
    std::vector<RefusedTopic> refusedTopics() const;
    MqttConfig const& config() const { return config_; }
    std::string serviceTopic() const { return config_.topic_prefix + "/uwbd/status"; }

private:
    using Clock = std::chrono::steady_clock;

    // What the library's callbacks reported, for the network thread to act on.
    struct Events {
        std::optional<int> connack;     // CONNACK received, with its result
        std::optional<int> disconnect;  // socket closed, with the reason
        std::vector<int> acknowledged;  // message ids of QoS 1 messages the broker answered
        std::vector<std::pair<int, int>> refused;    // message id, PUBACK reason code (MQTT 5)
        std::vector<std::string> retained_statuses;  // held by the broker, non-empty
        std::vector<MqttRequest> commands;
        std::vector<int> subscribed;  // message ids of the SUBACKs
        bool unsubscribed = false;
    };

    static void onConnect(mosquitto* client, void* self, int result);
    static void onDisconnect(mosquitto* client, void* self, int result);
    static void onPublish(mosquitto* client, void* self, int mid, int reason_code,
                          mosquitto_property const* properties);
    static void onMessage(mosquitto* client, void* self, mosquitto_message const* message,
                          mosquitto_property const* properties);
    static void onSubscribe(mosquitto* client, void* self, int mid, int count, int const* granted);
    static void onUnsubscribe(mosquitto* client, void* self, int mid);

    // The network thread.
    void run();
    // No socket: one connection attempt once `next_attempt` has come; returns the next one.
    Clock::time_point connectWhenDue(Clock::time_point next_attempt);
    // Waits for the socket (or a wake-up) at most until `until`; then reads, writes, keeps alive.
    // The library's result of a read or write that failed; MOSQ_ERR_SUCCESS otherwise.
    int serviceSocket(int socket, Clock::time_point until);
    // Under mutex_: acts on what the callbacks reported.
    void handleEventsLocked();
    // Hands the commands that came to the sink; called with mutex_ not held.
    void dispatchCommands();
    void connectedLocked(int result);
    void disconnectedLocked(int result);
    // Under mutex_: an attempt failed before the broker answered it (once per attempt).
    void attemptFailedLocked(ConnectFailure failure);
    // Under mutex_: the socket closed with `result` before the broker answered.
    void closedUnansweredLocked(int result);
    // Names a TLS failure (without the lock: it connects to the broker) and reports it.
    void diagnose(ConnectFailure failure, std::unique_lock<std::mutex>& lock);
    // Under mutex_: keeps the failure and logs it when its cause is new.
    void reportFailureLocked(ConnectFailure failure);
    // Under mutex_, on the network thread: the goodbye, written out within stop()'s limit.
    void sayGoodbyeLocked(std::unique_lock<std::mutex>& lock);
    // Under mutex_: hands the queue to the library while connected.
    // `paced`: at most kReplayRate messages a second, the rest left for the network thread's next
    // round; a stop sends them all.
    void drainLocked(bool paced = true);
    // Under mutex_: the broker refused the message `mid` (PUBACK `reason_code`).
    void refusedLocked(int mid, int reason_code);
    // Under mutex_: clears the retained status of a device that is not configured.
    void clearStaleStatusLocked(std::string const& topic);
    // Under mutex_, on the network thread: serves the socket until every QoS 1 message is
    // acknowledged and the status subscription has ended, or stop()'s limit.
    void awaitAcknowledgementsLocked(std::unique_lock<std::mutex>& lock);
    enum class Sent { Yes, NotConnected, Refused };
    // `expiry_s` and `correlation_data` go out as MQTT 5 properties; `counters`: the device whose
    // message it is, charged when the broker refuses it.
    Sent sendLocked(std::string const& topic, std::string const& payload, int qos, bool retain,
                    int expiry_s = 0, std::optional<std::string> const& correlation_data = {},
                    std::shared_ptr<DeviceCounters> const& counters = nullptr);
    void wake();
    void publishQueued(std::shared_ptr<std::string const> const& topic, std::string payload,
                       std::shared_ptr<DeviceCounters> const& counters,
                       PositionDelivery const& delivery);

    MqttConfig config_;
    std::shared_ptr<spdlog::logger> log_;
    mosquitto* client_ = nullptr;
    std::thread network_;
    int wake_fd_ = -1;  // eventfd: wakes the network thread from its poll

    mutable std::mutex mutex_;
    PositionQueue queue_;
    double replay_budget_ = 0;     // messages the paced drain may send now
    Clock::time_point replay_at_;  // when the budget was last topped up
    std::map<std::string, std::string> retained_;
    std::map<std::string, std::function<std::string()>> retained_sources_;
    std::set<std::string> device_names_;
    // QoS 1 messages in flight, by message id: the topic and device, named if the broker refuses.
    struct InFlight {
        std::string topic;
        std::shared_ptr<DeviceCounters> counters;
    };
    std::map<int, InFlight> unacknowledged_;
    std::map<std::string, ConnectFailure> refused_topics_;  // since the last connect
    bool sweeping_ = false;       // subscribed to the status topics, until the UNSUBACK
    int sweep_mid_ = -1;          // message id of that subscription
    std::string command_filter_;  // set once before start()
    CommandSink command_sink_;
    std::vector<MqttRequest> commands_;  // came, not yet handed to the sink
    bool connected_ = false;
    bool stopping_ = false;
    Clock::time_point stop_until_;
    std::chrono::seconds reconnect_delay_;
    bool attempt_settled_ = false;   // a CONNACK or a failure came for the current attempt
    ConnectFailure failure_;         // of the last attempt
    ConnectFailure logged_failure_;  // last logged, so that each cause is logged once
    std::optional<ConnectFailure> undiagnosed_;  // a TLS failure the network thread names
    bool warned_disconnected_ = false;

    std::mutex events_mutex_;
    Events events_;
};

}  // namespace velmora::uwbd
