/*
 * Keeps one MQTT publisher and a set of device workers in step with a configuration. start()
 * brings up the control socket and the command handler, then startWith() the publisher and the
 * workers; reload() exchanges what changed, and stop() takes everything down, workers before
 * publisher. publisher_ and workers_ are replaced under their mutexes, because requests on the
 * control thread read them too: broker() under the lock, the others through the snapshot of
 * currentWorkers(). config_ and counters_ have no lock, so they must stay out of the request
 * methods.
 */
#include <uwbd/Service.h>

#include <algorithm>
#include <set>

#include <devices/DeviceKind.h>
#include <messages/DeviceStatusMessage.h>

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
    control_ = std::make_unique<ControlServer>(config_.control, *this, log_);
    if (!control_->start()) {
        return false;
    }
    // Must exist before startWith(), which connects the command topics to it only when it is set.
    if (!config_.control.mqtt_operations.empty()) {
        mqtt_commands_ = std::make_unique<MqttCommands>(config_.control.mqtt_operations,
                                                        config_.control.writes, *this, log_);
    }
    return startWith(std::make_unique<MqttPublisher>(config_.mqtt, log_));
}

std::set<std::string> Service::deviceNames(ServiceConfig const& config) {
    std::set<std::string> names;
    for (auto const& device : config.devices) {
        names.insert(device.name);
    }
    return names;
}

// Shared by start() and by a reload with new [mqtt] settings; config_ must already hold the
// configuration to run, since the names, the prefix and the devices are read from it.
bool Service::startWith(std::unique_ptr<MqttPublisher> publisher) {
    {
        std::lock_guard<std::mutex> lock(publisher_mutex_);
        publisher_ = std::move(publisher);
    }
    publisher_->setDeviceNames(deviceNames(config_));
    if (mqtt_commands_) {
        // The devices stop before the publisher goes, so no answer outlives it.
        MqttPublisher* const answers = publisher_.get();
        // Copied into the callback, so that handling a request never reads config_, which reload()
        // overwrites.
        std::string const prefix = config_.mqtt.topic_prefix;
        publisher_->setCommandSink(MqttCommands::subscription(prefix),
                                   [this, answers, prefix](MqttRequest const& request) {
                                       mqtt_commands_->handle(prefix, request,
                                                              [answers](MqttAnswer const& answer) {
                                                                  answers->publishAnswer(answer);
                                                              });
                                   });
    }
    if (!publisher_->start()) {
        return false;
    }
    for (auto const& device : config_.devices) {
        startDevice(device);
    }
    return true;
}

void Service::startDevice(DeviceConfig const& device) {
    // The first use of a name creates an empty entry, filled below; a device that is restarted
    // finds its old counters here and goes on counting.
    auto& counters = counters_[device.name];
    if (!counters) {
        counters = std::make_shared<DeviceCounters>();
    }
    auto worker =
        std::make_shared<DeviceWorker>(device, *publisher_, counters, log_, control_.get());
    worker->start();
    // Taken only for the list itself, so a request on the control thread does not wait for the
    // worker's construction and start.
    std::lock_guard<std::mutex> lock(workers_mutex_);
    workers_.push_back(std::move(worker));
}

// The waits overlap: four devices with a time-out of 1 s take about 1 s to stop, not 4 s.
void Service::stopDevices(Workers const& workers) {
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
        stopDevicesAndPublisher();
        // The counters stay with the devices still configured, as in any other reload.
        forgetRemovedCounters(config);
        // Moved only here, because forgetRemovedCounters() above still reads config, while
        // startWith() below reads config_.
        config_ = std::move(config);
        return startWith(std::move(publisher));
    }
    if (config.control != config_.control) {
        log_->warn("reload: a change of the [control] table takes effect when uwbd starts again");
    }
    Workers kept;
    Workers stopped;
    // A copy of the list, so the pointers can be moved out of it below while workers_ stays whole
    // for the control thread.
    Workers current = currentWorkers();
    for (auto& worker : current) {
        auto const same = std::find_if(
            config.devices.begin(), config.devices.end(),
            [&](DeviceConfig const& device) { return device.sameDevice(worker->config()); });
        (same != config.devices.end() ? kept : stopped).push_back(std::move(worker));
    }
    // A changed device counts as both stopped and started. From A and B to A, a changed B and a
    // new C: 1 unchanged, 1 stopped, 3 - 1 = 2 started.
    log_->info("reload: {} devices unchanged, {} stopped, {} started", kept.size(), stopped.size(),
               config.devices.size() - kept.size());
    {
        std::lock_guard<std::mutex> lock(workers_mutex_);
        // Requests stop finding the removed workers before those begin to shut down.
        workers_ = kept;
    }
    // Joined before any new worker starts: a changed device may use the same port as its old
    // worker, and its "offline" must not follow the new worker's messages.
    stopDevices(stopped);
    for (auto const& device : config.devices) {
        bool const running = std::any_of(kept.begin(), kept.end(), [&](auto const& worker) {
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
        // erase() returns the entry after the removed one, so the iterator stays valid either way.
        it = configured ? std::next(it) : counters_.erase(it);
    }
}

void Service::publishStatuses() {
    if (publisher_) {
        publisher_->warnIfDisconnected();
    }
    for (auto& worker : currentWorkers()) {
        worker->publishStatus();
    }
}

// The copied shared_ptrs let a caller use the workers without holding the lock, and keep a worker
// alive that a reload drops from the list meanwhile.
Service::Workers Service::currentWorkers() const {
    std::lock_guard<std::mutex> lock(workers_mutex_);
    return workers_;
}

void Service::stopDevicesAndPublisher() {
    Workers workers;
    {
        std::lock_guard<std::mutex> lock(workers_mutex_);
        // Emptied in one step under the lock; the joins, which can take a whole read time-out,
        // then run without it.
        workers.swap(workers_);
    }
    // Workers were given a reference to the publisher and still publish while they stop, so they
    // have to be finished before it goes.
    stopDevices(workers);
    if (publisher_) {
        // The wait for the broker happens outside the lock, so broker() is held up only by the
        // reset that follows.
        publisher_->stop(kDisconnectLimit);
        std::lock_guard<std::mutex> lock(publisher_mutex_);
        publisher_.reset();
    }
}

// Also works after a start() that failed halfway, and a second call, such as the destructor's,
// finds nothing left to stop.
void Service::stop() {
    // No request comes in any more; the operations still waiting are answered by their workers.
    if (control_) {
        control_->stop();
    }
    stopDevicesAndPublisher();
    // Destroyed last, because the workers were given a plain pointer to it.
    control_.reset();
}

nlohmann::ordered_json Service::listDevices() {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (auto const& worker : currentWorkers()) {
        auto const& config = worker->config();
        // The status arrives as JSON text; parsing it nests it as an object instead of a quoted
        // string.
        list.push_back({{"name", config.name},
                        {"kind", devices::captureDeviceName(config.kind)},
                        {"port", config.port.empty() ? "(simulated)" : config.port},
                        {"status", nlohmann::ordered_json::parse(messages::deviceStatusJson(
                                       config.name, worker->status()))}});
    }
    return list;
}

nlohmann::ordered_json Service::broker() {
    // Held for the whole answer, since the main thread may replace or destroy the publisher at any
    // moment.
    std::lock_guard<std::mutex> lock(publisher_mutex_);
    if (!publisher_) {
        return nullptr;
    }
    auto const& mqtt = publisher_->config();
    ConnectFailure const failure = publisher_->brokerFailure();
    nlohmann::ordered_json broker{{"host", mqtt.host},
                                  {"port", mqtt.port},
                                  {"tls", mqtt.tls()},
                                  {"connected", publisher_->connected()},
                                  {"broker_error", nullptr}};
    // "broker_error" is there in either case, null without a failure; "broker_error_text" is added
    // only with one.
    if (failure.error != BrokerError::None) {
        broker["broker_error"] = std::string(brokerErrorName(failure.error));
        broker["broker_error_text"] = describe(failure);
    }
    // Messages the broker refused while the connection itself stands (MQTT 5 only).
    nlohmann::ordered_json refused = nlohmann::ordered_json::array();
    for (auto const& one : publisher_->refusedTopics()) {
        refused.push_back({{"topic", one.topic},
                           {"broker_error", std::string(brokerErrorName(one.failure.error))},
                           {"broker_error_text", describe(one.failure)}});
    }
    broker["refused_topics"] = std::move(refused);
    return broker;
}

// An empty name selects every device. An unknown one gives an empty list, not an error as in
// runOperation().
nlohmann::ordered_json Service::statuses(std::string const& device) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (auto const& worker : currentWorkers()) {
        if (device.empty() || worker->config().name == device) {
            list.push_back(nlohmann::ordered_json::parse(
                messages::deviceStatusJson(worker->config().name, worker->status())));
        }
    }
    return list;
}

// Each check that fails answers through `reply` and returns; when all pass, `reply` goes to the
// worker, which answers in its own time. The order matters: the kind check needs the worker, and
// the refusals by name come before the arguments are looked at.
void Service::runOperation(std::string const& device, operations::Operation operation,
                           ControlPeer const& peer, ControlReply reply) {
    // Holds `reply` by reference, so it must not be called once `reply` has been moved to the
    // worker at the end.
    auto const error = [&reply](char const* reason, std::string const& message) {
        reply({{"type", "error"}, {"reason", reason}, {"error", message}});
    };
    std::shared_ptr<DeviceWorker> worker;
    for (auto const& candidate : currentWorkers()) {
        if (candidate->config().name == device) {
            worker = candidate;
        }
    }
    if (!worker) {
        error("unknown_device", "no device named '" + device + "'");
        return;
    }
    auto const* info = operations::findOperation(operation.name);
    // A name that findOperation() does not know gets the same answer as an operation for another
    // kind of device.
    if (info == nullptr || info->kind != worker->config().kind) {
        std::string const kind = devices::captureDeviceName(worker->config().kind);
        error("wrong_kind",
              device + " is a " + kind + " device; '" + operation.name + "' does not apply to it");
        return;
    }
    // uwbd reads these devices: it keeps a tracker's stream on, and reads the beacon in the output
    // mode its configuration gives.
    if (operation.name == "rtls.stream") {
        error("not_allowed", "uwbd keeps the tracker stream of the devices it serves on");
        return;
    }
    if (operation.name == "beacon.mode") {
        error("not_allowed",
              "uwbd reads the beacon in the output mode of its configuration; set mode = "
              "\"binary\" or \"text\" in its [[device]] table and reload");
        return;
    }
    operations::PreparedOperation prepared;
    // Bad arguments are found here, before anything is queued for the device, and become an answer
    // instead of an exception in the caller's thread.
    try {
        prepared = operations::prepareOperation(operation);
    } catch (operations::OperationError const& failure) {
        error("bad_request", failure.what());
        return;
    }
    nlohmann::ordered_json requester = peer.by_broker ? nlohmann::ordered_json{{"via", "mqtt"}}
                                                      : nlohmann::ordered_json{{"uid", peer.uid}};
    worker->runOperation(operation.name, std::move(prepared), std::move(requester),
                         std::move(reply));
}

}  // namespace velmora::uwbd
