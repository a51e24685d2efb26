#include <uwbd/Service.h>

#include <algorithm>
#include <set>

namespace velmora::uwbd {

namespace {

// Time the broker gets for the last messages at a stop.
constexpr auto kDisconnectLimit = std::chrono::milliseconds(500);

}  // namespace

Service::Service(ServiceConfig config, std::shared_ptr<spdlog::logger> log)
    : config_(std::move(config)), log_(std::move(log)) {}

Service::~Service() {
    stop();
}

bool Service::start() {
    return startWith(std::make_unique<MqttPublisher>(config_.mqtt, log_));
}

std::set<std::string> Service::deviceNames(ServiceConfig const& config) {
    std::set<std::string> names;
    for (auto const& device : config.devices) {
        names.insert(device.name);
    }
    return names;
}

bool Service::startWith(std::unique_ptr<MqttPublisher> publisher) {
    publisher_ = std::move(publisher);
    publisher_->setDeviceNames(deviceNames(config_));
    if (!publisher_->start()) {
        return false;
    }
    for (auto const& device : config_.devices) {
        startDevice(device);
    }
    return true;
}

void Service::startDevice(DeviceConfig const& device) {
    auto& counters = counters_[device.name];
    if (!counters) {
        counters = std::make_shared<DeviceCounters>();
    }
    workers_.push_back(std::make_unique<DeviceWorker>(device, *publisher_, counters, log_));
    workers_.back()->start();
}

void Service::stopDevices(std::vector<std::unique_ptr<DeviceWorker>> workers) {
    // All at once: each may wait up to one read time-out for its reader.
    for (auto& worker : workers) {
        worker->requestStop();
    }
    for (auto& worker : workers) {
        worker->join();
    }
}

bool Service::reload(ServiceConfig config) {
    if (config.mqtt != config_.mqtt) {
        // Settings the library refuses (an unreadable CA file) leave everything running.
        auto publisher = std::make_unique<MqttPublisher>(config.mqtt, log_);
        if (!publisher->setUp()) {
            return false;
        }
        log_->info("reload: the [mqtt] table changed; reconnecting and restarting every device");
        stop();
        // The counters stay with the devices still configured, as in any other reload.
        forgetRemovedCounters(config);
        config_ = std::move(config);
        return startWith(std::move(publisher));
    }
    std::vector<std::unique_ptr<DeviceWorker>> kept;
    std::vector<std::unique_ptr<DeviceWorker>> stopped;
    for (auto& worker : workers_) {
        auto const same = std::find_if(
            config.devices.begin(), config.devices.end(),
            [&](DeviceConfig const& device) { return device.sameDevice(worker->config()); });
        (same != config.devices.end() ? kept : stopped).push_back(std::move(worker));
    }
    log_->info("reload: {} devices unchanged, {} stopped, {} started", kept.size(), stopped.size(),
               config.devices.size() - kept.size());
    stopDevices(std::move(stopped));
    workers_ = std::move(kept);
    for (auto const& device : config.devices) {
        bool const running = std::any_of(workers_.begin(), workers_.end(), [&](auto const& worker) {
            return worker->config().sameDevice(device);
        });
        if (!running) {
            startDevice(device);
        }
    }
    forgetRemovedCounters(config);
    publisher_->setDeviceNames(deviceNames(config));
    config_ = std::move(config);
    return true;
}

void Service::forgetRemovedCounters(ServiceConfig const& config) {
    for (auto it = counters_.begin(); it != counters_.end();) {
        bool const configured =
            std::any_of(config.devices.begin(), config.devices.end(),
                        [&](DeviceConfig const& device) { return device.name == it->first; });
        it = configured ? std::next(it) : counters_.erase(it);
    }
}

void Service::publishStatuses() {
    if (publisher_) {
        publisher_->warnIfDisconnected();
    }
    for (auto& worker : workers_) {
        worker->publishStatus();
    }
}

void Service::stop() {
    stopDevices(std::move(workers_));
    workers_.clear();
    if (publisher_) {
        publisher_->stop(kDisconnectLimit);
        publisher_.reset();
    }
}

}  // namespace velmora::uwbd
