#pragma once

// Service: the running uwbd: one publisher and one worker per configured device.
//
// reload() applies a new configuration: devices whose settings did not change keep running
// untouched, removed or changed ones stop (publishing "offline"), new ones start; a change of the
// [mqtt] table restarts everything on a new connection. Counters stay with a device's name, across
// every reload.
//
// Failures: start() returns false when the publisher cannot be set up (the log says why);
// reload() returns false, and changes nothing, when the new [mqtt] settings cannot be set up.
// Threads: every operation belongs to one thread (uwbd's main thread).

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <spdlog/logger.h>

#include <uwbd/DeviceCounters.h>
#include <uwbd/DeviceWorker.h>
#include <uwbd/MqttPublisher.h>
#include <uwbd/ServiceConfig.h>

namespace velmora::uwbd {

class Service {
public:
    Service(ServiceConfig config, std::shared_ptr<spdlog::logger> log);
    ~Service();

    Service(Service const&) = delete;
    Service& operator=(Service const&) = delete;

    bool start();
    bool reload(ServiceConfig config);
    // Every device's status again (retained), as the periodic refresh.
    void publishStatuses();
    // Switches off the streams uwbd switched on, publishes "offline" states and disconnects.
    void stop();

private:
    bool startWith(std::unique_ptr<MqttPublisher> publisher);
    void startDevice(DeviceConfig const& device);
    void stopDevices(std::vector<std::unique_ptr<DeviceWorker>> workers);
    void forgetRemovedCounters(ServiceConfig const& config);
    static std::set<std::string> deviceNames(ServiceConfig const& config);

    ServiceConfig config_;
    std::shared_ptr<spdlog::logger> log_;
    std::unique_ptr<MqttPublisher> publisher_;
    std::vector<std::unique_ptr<DeviceWorker>> workers_;
    std::map<std::string, std::shared_ptr<DeviceCounters>> counters_;
};

}  // namespace velmora::uwbd
