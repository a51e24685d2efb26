#pragma once

// FrameSink: where a device's positions go in uwbd: counted, then handed to the publisher.
//
// Threads: position() on the session's reading thread; the counters are atomics.

#include <memory>
#include <string>

#include <uwbd/DeviceCounters.h>
#include <uwbd/MqttPublisher.h>

namespace velmora::uwbd {

class FrameSink {
public:
    FrameSink(MqttPublisher& publisher, std::string const& position_topic,
              std::shared_ptr<DeviceCounters> counters)
        : publisher_(publisher),
          topic_(std::make_shared<std::string const>(position_topic)),
          counters_(std::move(counters)) {}

    void position(std::string payload) {
        counters_->frames.fetch_add(1, std::memory_order_relaxed);
        publisher_.publish(topic_, std::move(payload), counters_);
    }

private:
    MqttPublisher& publisher_;
    std::shared_ptr<std::string const> topic_;
    std::shared_ptr<DeviceCounters> counters_;
};

}  // namespace velmora::uwbd
