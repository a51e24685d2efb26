#pragma once

// MqttPublisher: uwbd's one connection to the broker, through libmosquitto with its own network
// thread.
//
// - Positions (QoS 0) leave in the order they were handed in. While the broker is away they wait
//   in a PositionQueue of mqtt.queue_limit messages (the oldest dropped and counted beyond that)
//   and go out, still in order, once the connection is back.
// - Retained topics (the status topics, QoS 1): the latest payload of each is kept and sent again
//   after every reconnect, so the broker always holds the current state.
// - The service's status topic carries {"state":"online"} after each connect and a last will of
//   {"state":"offline"}, which the broker publishes when uwbd goes away without saying so.
// - Reconnects with back-off from 1 s to 30 s, done by the library.
//
// Failures: start() returns false when the library refuses the settings (bad TLS files); the
// reason is logged. Nothing else fails towards the caller: an unreachable broker is retried.
// Credentials are handed to the library only and never logged.
//
// Threads: publish, publishRetained and the accessors may be called from any thread once start()
// returned; start and stop belong to the owner's thread.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/logger.h>

#include "PositionQueue.h"
#include "ServiceConfig.h"

struct mosquitto;

namespace velmora::uwbd {

class MqttPublisher {
public:
    MqttPublisher(MqttConfig config, std::shared_ptr<spdlog::logger> log);
    ~MqttPublisher();

    MqttPublisher(MqttPublisher const&) = delete;
    MqttPublisher& operator=(MqttPublisher const&) = delete;

    bool start();
    // Sends the offline state of the service, hands over what is queued if connected, disconnects
    // and ends the network thread; waits at most `limit` for the broker.
    void stop(std::chrono::milliseconds limit);

    void publish(std::shared_ptr<std::string const> const& topic, std::string payload,
                 std::shared_ptr<DeviceCounters> const& counters);
    void publishRetained(std::string const& topic, std::string payload);

    // Logs once per outage that there is no connection (called now and then by the owner).
    void warnIfDisconnected();

    bool connected() const;
    std::size_t queued() const;
    MqttConfig const& config() const { return config_; }
    std::string serviceTopic() const { return config_.topic_prefix + "/uwbd/status"; }

private:
    static void onConnect(mosquitto* client, void* self, int result);
    static void onDisconnect(mosquitto* client, void* self, int result);
    void connectedNow(int result);
    void disconnectedNow(int result);
    // Under mutex_: hands the queue to the library while connected.
    void drainLocked();
    enum class Sent { Yes, NotConnected, Refused };
    Sent sendLocked(std::string const& topic, std::string const& payload, int qos, bool retain);

    MqttConfig config_;
    std::shared_ptr<spdlog::logger> log_;
    mosquitto* client_ = nullptr;
    bool loop_running_ = false;

    mutable std::mutex mutex_;
    PositionQueue queue_;
    std::map<std::string, std::string> retained_;
    bool connected_ = false;
    bool stopping_ = false;
    int last_refusal_ = 0;
    bool warned_disconnected_ =
        false;  // CONNACK code last logged, so that a refusal is logged once
};

}  // namespace velmora::uwbd
