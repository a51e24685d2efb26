#pragma once

// FrameSink: where a device's positions go in uwbd: counted, shown to the control socket's
// watchers (every one), then handed to the publisher as the device's publish policy lets them
// (PublishPolicy.h).
//
// Threads: position() on the session's reading thread, publishDue() on the device's own; the
// policy is theirs under a lock, the counters are atomics.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <uwbd/DeviceCounters.h>
#include <uwbd/MqttPublisher.h>
#include <uwbd/PublishPolicy.h>
#include <uwbd/WatchHub.h>

namespace velmora::uwbd {

class FrameSink {
public:
    // `hub` (may be null): the control socket's watchers of the device `device`.
    FrameSink(MqttPublisher& publisher, std::string const& position_topic,
              std::shared_ptr<DeviceCounters> counters, WatchHub* hub, std::string device,
              PublishPolicySettings const& policy)
        : publisher_(publisher),
          topic_(std::make_shared<std::string const>(position_topic)),
          counters_(std::move(counters)),
          hub_(hub),
          device_(std::move(device)),
          policy_(policy),
          policed_(policy.active()),
          delivery_{policy.qos, policy.retain_last_position, policy.outage, policy.expiry_s} {}

    // A position (`where` in mm; none for a frame without one) and its message.
    void position(std::optional<PublishPolicy::Point> where, std::string payload) {
        counters_->frames.fetch_add(1, std::memory_order_relaxed);
        if (hub_ != nullptr && hub_->watched(device_)) {
            hub_->post(device_, payload);
        }
        if (!policed_) {
            publisher_.publish(topic_, std::move(payload), counters_, delivery_);
            return;
        }
        std::lock_guard<std::mutex> lock(policy_mutex_);
        auto sent = policy_.offer(where, std::move(payload), PublishPolicy::Clock::now());
        publish(std::move(sent));
    }

    // A position the policy held back, once its time has come; called now and then.
    void publishDue() {
        if (!policed_) {
            return;
        }
        std::lock_guard<std::mutex> lock(policy_mutex_);
        publish(policy_.due(PublishPolicy::Clock::now()));
    }

    // The position held back, at once (the device's reading ends).
    void publishHeld() {
        if (!policed_) {
            return;
        }
        std::lock_guard<std::mutex> lock(policy_mutex_);
        publish(policy_.takeHeld(PublishPolicy::Clock::now()));
    }

private:
    // Under policy_mutex_, so that positions reach the publisher in the policy's order.
    void publish(std::optional<std::string> payload) {
        counters_->skipped.store(policy_.skipped(), std::memory_order_relaxed);
        if (payload) {
            publisher_.publish(topic_, std::move(*payload), counters_, delivery_);
        }
    }

    MqttPublisher& publisher_;
    std::shared_ptr<std::string const> topic_;
    std::shared_ptr<DeviceCounters> counters_;
    WatchHub* hub_;
    std::string device_;
    std::mutex policy_mutex_;
    PublishPolicy policy_;
    bool const policed_;
    PositionDelivery const delivery_;
};

}  // namespace velmora::uwbd
