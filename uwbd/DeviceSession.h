#pragma once

// DeviceSession: what uwbd does with one device while its port is open, one implementation per
// kind of device (RtlsSession, BeaconSession). A new session is made after every (re)open.
//
// Failures: configure() returns what went wrong as a sentence for the log (empty: done); the other
// operations report nothing: a device that goes away is noticed on its port.
//
// Threads: configure, startReading and stopReading run on the device's worker thread; the
// positions reach the FrameSink on a reading thread (the driver's stream thread or the session's).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "DeviceCounters.h"
#include "MqttPublisher.h"
#include "ServiceConfig.h"

namespace velmora::uwbd {

// Where a session's positions go: counted, then handed to the publisher.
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
    void invalid() { counters_->invalid.fetch_add(1, std::memory_order_relaxed); }
    DeviceCounters& counters() { return *counters_; }

private:
    MqttPublisher& publisher_;
    std::shared_ptr<std::string const> topic_;
    std::shared_ptr<DeviceCounters> counters_;
};

// What the worker keeps about a device across its sessions.
struct DeviceMemory {
    // Whether the tracker stream was on when uwbd first found the device; uwbd switches off on
    // exit only a stream that it switched on itself.
    std::optional<bool> found_streaming;
};

class DeviceSession {
public:
    virtual ~DeviceSession() = default;

    // Reads what the device is and applies the configured settings. `stopping` is asked between
    // exchanges: once it is true, configure gives up at the next point that leaves the device as
    // it was found, so that a silent device does not hold up a stop with the tries of each one.
    virtual std::string configure(std::function<bool()> const& stopping) = 0;
    // A few words on the device for the log: "tracker 0xb01, firmware 1.0.2".
    virtual std::string describe() const = 0;
    virtual bool startReading() = 0;
    // `for_good`: uwbd stops (or drops the device), so streams that uwbd switched on are switched
    // off; otherwise (the device went away) nothing is sent.
    virtual void stopReading(bool for_good) = 0;
    // Called by the worker between its looks at the port, for a session without a reading thread
    // (an anchor): a read that finds out whether the device is still there. Returns within the
    // port's read time-out.
    virtual void watch() {}
    // Frames that arrived and did not parse, counted by the driver, since startReading.
    virtual uint64_t driverInvalidFrames() const { return 0; }
};

}  // namespace velmora::uwbd
