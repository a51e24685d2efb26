/*
 * Runs a libmosquitto client on the library's network thread and passes what arrives to the test
 * thread. The connect callback requests the subscription, the subscribe callback counts the
 * broker's answers and the message callback appends to a list. The constructor returns only after
 * the first answer, so a test can publish straight afterwards. One mutex guards list and counter,
 * and a change to either wakes the waiting thread.
 */
#pragma once

// A subscriber for the tests, made with libmosquitto: subscribes to a filter, keeps every message
// it receives (topic, payload, retain flag, time of arrival) in order, and reconnects by itself
// after the broker went away (subscribing again). Waits are bounded.

#include <mosquitto.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::tests {

struct MqttMessage {
    std::string topic;
    std::string payload;
    bool retained = false;
    std::chrono::steady_clock::time_point received_at;
};

class MqttSubscriber {
public:
    MqttSubscriber(int port, std::string filter) : filter_(std::move(filter)) {
        mosquitto_lib_init();
        // A null id lets the library generate one, which requires the clean session (true). `this`
        // comes back as `self` in the callbacks.
        client_ = mosquitto_new(nullptr, true, this);
        if (client_ == nullptr) {
            throw std::runtime_error("mosquitto_new failed");
        }
        mosquitto_connect_callback_set(client_, &MqttSubscriber::onConnect);
        mosquitto_subscribe_callback_set(client_, &MqttSubscriber::onSubscribe);
        mosquitto_message_callback_set(client_, &MqttSubscriber::onMessage);
        mosquitto_reconnect_delay_set(client_, 1, 1, false);
        mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
        // Only prepares the connection; the loop thread makes it, so the callbacks must be set by
        // now.
        mosquitto_connect_async(client_, "127.0.0.1", port, 10);
        mosquitto_loop_start(client_);
        if (!waitUntil([this] { return subscribed_ > 0; }, std::chrono::seconds(10))) {
            throw std::runtime_error("the subscriber did not get its subscription");
        }
    }
    ~MqttSubscriber() {
        // Disconnecting first lets the unforced stop join the loop thread; only then can no
        // callback touch the client or this object.
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, false);
        mosquitto_destroy(client_);
    }

    MqttSubscriber(MqttSubscriber const&) = delete;
    MqttSubscriber& operator=(MqttSubscriber const&) = delete;

    std::vector<MqttMessage> messages() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    std::vector<MqttMessage> messagesOn(std::string const& topic) const {
        std::vector<MqttMessage> out;
        // messages() returns a copy, so moving out of it leaves messages_ whole.
        for (auto& message : messages()) {
            if (message.topic == topic) {
                out.push_back(std::move(message));
            }
        }
        return out;
    }
    // Grows with each reconnection: 1 after construction, 2 once subscribed again after a broker
    // restart.
    int subscriptions() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return subscribed_;
    }

    // Waits until `done(messages)` holds; false at the time limit.
    bool waitFor(std::function<bool(std::vector<MqttMessage> const&)> const& done,
                 std::chrono::milliseconds limit) {
        // `done` runs with mutex_ held, so it must look only at its argument: calling messages()
        // or subscriptions() from it would lock the mutex twice.
        return waitUntil([&] { return done(messages_); }, limit);
    }

private:
    template <typename Predicate>
    bool waitUntil(Predicate predicate, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, predicate);
    }

    static void onConnect(mosquitto* client, void* self, int result) {
        if (result == 0) {
            // Done on every connection because a clean session leaves no subscription behind at
            // the broker.
            mosquitto_subscribe(client, nullptr,
                                static_cast<MqttSubscriber*>(self)->filter_.c_str(), 1);
        }
    }
    static void onSubscribe(mosquitto*, void* self, int, int, int const*) {
        auto* me = static_cast<MqttSubscriber*>(self);
        std::lock_guard<std::mutex> lock(me->mutex_);
        ++me->subscribed_;
        me->changed_.notify_all();
    }
    static void onMessage(mosquitto*, void* self, mosquitto_message const* message) {
        auto* me = static_cast<MqttSubscriber*>(self);
        std::lock_guard<std::mutex> lock(me->mutex_);
        me->messages_.push_back(
            MqttMessage{message->topic,
                        std::string(static_cast<char const*>(message->payload),
                                    static_cast<std::size_t>(message->payloadlen)),
                        message->retain, std::chrono::steady_clock::now()});
        me->changed_.notify_all();
    }

    std::string const filter_;
    mosquitto* client_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<MqttMessage> messages_;
    int subscribed_ = 0;
};

}  // namespace velmora::tests
