#pragma once

// Service: the running uwbd: one publisher and one worker per configured device.
//
// reload() applies a new configuration: devices whose settings did not change keep running
// untouched, removed or changed ones stop (publishing "offline"), new ones start; a change of the
// [mqtt] table restarts everything on a new connection. Counters stay with a device's name, across
// every reload.
//
// The control socket (ControlServer.h) is set up at start and kept across reloads (a change of
// [control] takes effect at the next start); the service answers its requests.
//
// Failures: start() returns false when the publisher or a configured control socket cannot be
// set up (the log says why); reload() returns false, and changes nothing, when the new [mqtt]
// settings cannot be set up.
// Threads: start, reload, publishStatuses and stop belong to one thread (uwbd's main thread); the
// ControlHandler calls come from the control socket's thread.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <spdlog/logger.h>

#include <uwbd/ControlServer.h>
#include <uwbd/DeviceCounters.h>
#include <uwbd/DeviceWorker.h>
#include <uwbd/MqttCommands.h>
#include <uwbd/MqttPublisher.h>
#include <uwbd/ServiceConfig.h>

namespace velmora::uwbd {

class Service : public ControlHandler {
public:
    Service(ServiceConfig config, std::shared_ptr<spdlog::logger> log);
    ~Service() override;

    Service(Service const&) = delete;
    Service& operator=(Service const&) = delete;

    bool start();
    bool reload(ServiceConfig config);
    // Every device's status again (retained), as the periodic refresh.
    void publishStatuses();
    // Switches off the streams uwbd switched on, publishes "offline" states and disconnects.
    void stop();

    nlohmann::ordered_json listDevices() override;
    nlohmann::ordered_json broker() override;
    nlohmann::ordered_json statuses(std::string const& device) override;
    void runOperation(std::string const& device, operations::Operation operation,
                      ControlPeer const& peer, ControlReply reply) override;

private:
    using Workers = std::vector<std::shared_ptr<DeviceWorker>>;

    // The workers as they are now, for the control socket's thread.
    Workers currentWorkers() const;
    void stopDevicesAndPublisher();
    bool startWith(std::unique_ptr<MqttPublisher> publisher);
    void startDevice(DeviceConfig const& device);
    void stopDevices(Workers const& workers);
    void forgetRemovedCounters(ServiceConfig const& config);
    static std::set<std::string> deviceNames(ServiceConfig const& config);

    ServiceConfig config_;
    std::shared_ptr<spdlog::logger> log_;
    mutable std::mutex publisher_mutex_;  // publisher_ changes on the main thread only
    std::unique_ptr<MqttPublisher> publisher_;
    std::unique_ptr<ControlServer> control_;
    std::unique_ptr<MqttCommands> mqtt_commands_;  // none unless [control] mqtt_operations
    mutable std::mutex workers_mutex_;             // workers_ changes on the main thread only
    Workers workers_;
    std::map<std::string, std::shared_ptr<DeviceCounters>> counters_;
};

}  // namespace velmora::uwbd
