#include "MqttPublisher.h"

#include <mosquitto.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "MessageFormat.h"

namespace velmora::uwbd {

namespace {

constexpr int kPositionQos = 0;
constexpr int kRetainedQos = 1;
constexpr unsigned kReconnectDelayMinS = 1;
constexpr unsigned kReconnectDelayMaxS = 30;

void initLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// The library's reason, with the system's where it has one.
std::string reasonOf(int result) {
    if (result == MOSQ_ERR_ERRNO) {
        return std::strerror(errno);
    }
    return mosquitto_strerror(result);
}

}  // namespace

MqttPublisher::MqttPublisher(MqttConfig config, std::shared_ptr<spdlog::logger> log)
    : config_(std::move(config)), log_(std::move(log)), queue_(config_.queue_limit) {}

MqttPublisher::~MqttPublisher() {
    stop(std::chrono::milliseconds(0));
    if (client_ != nullptr) {
        mosquitto_destroy(client_);
    }
}

bool MqttPublisher::start() {
    initLibraryOnce();
    client_ =
        mosquitto_new(config_.client_id.empty() ? nullptr : config_.client_id.c_str(), true, this);
    if (client_ == nullptr) {
        log_->error("MQTT: cannot create the client: {}", std::strerror(errno));
        return false;
    }
    std::string const will = serviceStatusJson(false);
    mosquitto_will_set(client_, serviceTopic().c_str(), static_cast<int>(will.size()), will.data(),
                       kRetainedQos, true);
    if (!config_.username.empty()) {
        mosquitto_username_pw_set(
            client_, config_.username.c_str(),
            config_.password_file.empty() ? nullptr : config_.password.c_str());
    }
    if (!config_.ca_file.empty()) {
        int const result =
            mosquitto_tls_set(client_, config_.ca_file.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (result != MOSQ_ERR_SUCCESS) {
            log_->error("MQTT: cannot use the CA file {}: {}", config_.ca_file, reasonOf(result));
            return false;
        }
    }
    // Every position leaves at once, not held back to fill a segment.
    mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_reconnect_delay_set(client_, kReconnectDelayMinS, kReconnectDelayMaxS, true);
    mosquitto_connect_callback_set(client_, &MqttPublisher::onConnect);
    mosquitto_disconnect_callback_set(client_, &MqttPublisher::onDisconnect);

    // The network thread first: it keeps trying (with back-off) when this first attempt fails.
    int const loop = mosquitto_loop_start(client_);
    if (loop != MOSQ_ERR_SUCCESS) {
        log_->error("MQTT: cannot start the network thread: {}", reasonOf(loop));
        return false;
    }
    loop_running_ = true;
    int const result =
        mosquitto_connect_async(client_, config_.host.c_str(), config_.port, config_.keepalive_s);
    if (result != MOSQ_ERR_SUCCESS) {
        log_->warn("MQTT: broker {}:{} not reachable yet ({}); keeping up to {} positions",
                   config_.host, config_.port, reasonOf(result), config_.queue_limit);
    }
    return true;
}

void MqttPublisher::stop(std::chrono::milliseconds limit) {
    if (!loop_running_) {
        return;
    }
    bool was_connected = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        was_connected = connected_;
        if (connected_) {
            drainLocked();
            sendLocked(serviceTopic(), serviceStatusJson(false), kRetainedQos, true);
        }
    }
    if (was_connected) {
        // The disconnect leaves after everything queued before it; the network thread ends once
        // it has gone out.
        mosquitto_disconnect(client_);
        auto const until = std::chrono::steady_clock::now() + limit;
        while (connected() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    } else {
        mosquitto_disconnect(client_);
    }
    mosquitto_loop_stop(client_, !was_connected || connected());
    loop_running_ = false;
}

void MqttPublisher::publish(std::shared_ptr<std::string const> const& topic, std::string payload,
                            std::shared_ptr<DeviceCounters> const& counters) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (connected_ && queue_.empty()) {
        switch (sendLocked(*topic, payload, kPositionQos, false)) {
            case Sent::Yes:
                return;
            case Sent::Refused:
                counters->dropped.fetch_add(1, std::memory_order_relaxed);
                return;
            case Sent::NotConnected:
                break;
        }
    }
    queue_.push(PositionMessage{topic, std::move(payload), counters});
}

void MqttPublisher::publishRetained(std::string const& topic, std::string payload) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& kept = retained_[topic];
    kept = std::move(payload);
    if (connected_) {
        sendLocked(topic, kept, kRetainedQos, true);
    }
}

void MqttPublisher::warnIfDisconnected() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (connected_ || warned_disconnected_ || !loop_running_) {
        return;
    }
    warned_disconnected_ = true;
    log_->warn("MQTT: no connection to {}:{}; retrying, keeping up to {} positions ({} now)",
               config_.host, config_.port, config_.queue_limit, queue_.size());
}

bool MqttPublisher::connected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connected_;
}

std::size_t MqttPublisher::queued() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

void MqttPublisher::onConnect(mosquitto* /*client*/, void* self, int result) {
    static_cast<MqttPublisher*>(self)->connectedNow(result);
}

void MqttPublisher::onDisconnect(mosquitto* /*client*/, void* self, int result) {
    static_cast<MqttPublisher*>(self)->disconnectedNow(result);
}

void MqttPublisher::connectedNow(int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (result != 0) {
        if (result != last_refusal_) {
            log_->error("MQTT: broker {}:{} refused the connection: {}", config_.host, config_.port,
                        mosquitto_connack_string(result));
            last_refusal_ = result;
        }
        return;
    }
    last_refusal_ = 0;
    connected_ = true;
    warned_disconnected_ = false;
    log_->info("MQTT: connected to {}:{}; {} positions waiting", config_.host, config_.port,
               queue_.size());
    if (stopping_) {
        return;
    }
    sendLocked(serviceTopic(), serviceStatusJson(true), kRetainedQos, true);
    for (auto const& [topic, payload] : retained_) {
        sendLocked(topic, payload, kRetainedQos, true);
    }
    drainLocked();
}

void MqttPublisher::disconnectedNow(int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!connected_) {
        return;
    }
    connected_ = false;
    if (!stopping_) {
        warned_disconnected_ = true;
        log_->warn(
            "MQTT: connection to {}:{} lost ({}); keeping up to {} positions until it is "
            "back",
            config_.host, config_.port, reasonOf(result), config_.queue_limit);
    }
}

void MqttPublisher::drainLocked() {
    while (connected_ && !queue_.empty()) {
        PositionMessage message = queue_.pop();
        Sent const sent = sendLocked(*message.topic, message.payload, kPositionQos, false);
        if (sent == Sent::NotConnected) {
            queue_.pushFront(std::move(message));
            return;
        }
        if (sent == Sent::Refused && message.counters) {
            message.counters->dropped.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

MqttPublisher::Sent MqttPublisher::sendLocked(std::string const& topic, std::string const& payload,
                                              int qos, bool retain) {
    int const result =
        mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), qos, retain);
    if (result == MOSQ_ERR_SUCCESS) {
        return Sent::Yes;
    }
    if (result == MOSQ_ERR_NO_CONN || result == MOSQ_ERR_CONN_LOST) {
        connected_ = false;
        return Sent::NotConnected;
    }
    log_->error("MQTT: cannot publish on {}: {}", topic, reasonOf(result));
    return Sent::Refused;
}

}  // namespace velmora::uwbd
