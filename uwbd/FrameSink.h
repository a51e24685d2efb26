#pragma once

// FrameSink: where a device's positions go in uwbd: counted, shown to the control socket's
// watchers, then handed to the publisher.
//
// Threads: position() on the session's reading thread; the counters are atomics.

#include <memory>
#include <string>

#include <uwbd/DeviceCounters.h>
#include <uwbd/MqttPublisher.h>
#include <uwbd/WatchHub.h>

namespace velmora::uwbd {

class FrameSink {
public:
    // `hub` (may be null): the control socket's watchers of the device `device`.
    FrameSink(MqttPublisher& publisher, std::string const& position_topic,
              std::shared_ptr<DeviceCounters> counters, WatchHub* hub, std::string device)
        : publisher_(publisher),
          topic_(std::make_shared<std::string const>(position_topic)),
          counters_(std::move(counters)),
          hub_(hub),
          device_(std::move(device)) {}

    void position(std::string payload) {
        counters_->frames.fetch_add(1, std::memory_order_relaxed);
        if (hub_ != nullptr && hub_->watched(device_)) {
            hub_->post(device_, payload);
        }
        publisher_.publish(topic_, std::move(payload), counters_);
    }

private:
    MqttPublisher& publisher_;
    std::shared_ptr<std::string const> topic_;
    std::shared_ptr<DeviceCounters> counters_;
    WatchHub* hub_;
    std::string device_;
};

}  // namespace velmora::uwbd
