/*
 * Keeps one device served from a single thread: run() opens the port, serve() configures a session
 * and looks after it until the port is lost or a stop comes, and the loop then tries again.
 * Positions do not pass through that loop; the handlers built in makeSession() pass them to the
 * sink and, when there is one, to the track. The stop flag, the state and the queue of operations
 * share mutex_, and wake_ cuts the thread's sleeps short. start() must come first, then
 * requestStop(), then join(), which announces the offline state once the thread has ended.
 */
#include <uwbd/DeviceWorker.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include <devices/BeaconSession.h>
#include <devices/Emulators.h>
#include <devices/RtlsSession.h>
#include <fmt/format.h>
#include <messages/BeaconPointMessage.h>
#include <messages/TrackerFrameMessage.h>
#include <portlink/UtcTime.h>
#include <uwbd/ConfigPaths.h>

namespace velmora::uwbd {

namespace {

// The longest serve() sleeps between two looks at the port, so it also bounds how late a lost port
// is noticed and a held position that has come due is sent.
constexpr auto kWatchPeriod = std::chrono::milliseconds(100);

// Simulation::None gives nullopt, which start() takes to mean that the configured port is a real
// one.
std::optional<devices::SimulatedDevice> simulatedDeviceOf(Simulation simulation) {
    switch (simulation) {
        case Simulation::Tracker:
            return devices::SimulatedDevice::RtlsTracker;
        case Simulation::Anchor:
            return devices::SimulatedDevice::RtlsAnchor;
        case Simulation::Beacon:
            return devices::SimulatedDevice::MasterBeacon;
        case Simulation::None:
            break;
    }
    return std::nullopt;
}

constexpr uint64_t kMebibyte = 1024 * 1024;

devices::SessionSettings sessionSettingsOf(DeviceConfig const& config) {
    devices::SessionSettings settings;
    settings.baud = config.baud;
    settings.update_ms = config.update_ms;
    settings.long_messages = config.long_messages;
    settings.binary_output = config.binary_output;
    return settings;
}

}  // namespace

// The members are initialised in the order of their declaration: config_ comes first, so the
// topics can be built from config_.name after the parameter was moved from. The sink takes the
// parameter `hub` because hub_ is declared after it and is not yet set.
DeviceWorker::DeviceWorker(DeviceConfig config, MqttPublisher& publisher,
                           std::shared_ptr<DeviceCounters> counters,
                           std::shared_ptr<spdlog::logger> log, WatchHub* hub)
    : config_(std::move(config)),
      publisher_(publisher),
      counters_(std::move(counters)),
      log_(std::move(log)),
      status_topic_(publisher.config().topic_prefix + "/" + config_.name + "/status"),
      sink_(publisher, publisher.config().topic_prefix + "/" + config_.name + "/position",
            counters_, hub, config_.name, config_.publish),
      since_(std::chrono::system_clock::now()),
      hub_(hub) {
    // track_ stays null for other devices or without the filter, so each use of it checks for null
    // first.
    if (config_.kind == DeviceKind::Rtls && config_.filter) {
        track_ = std::make_unique<TrackPublisher>(
            publisher, publisher.config().topic_prefix + "/" + config_.name, config_.name,
            config_.site, counters_);
    }
}

DeviceWorker::~DeviceWorker() {
    requestStop();
    join();
}

// The port, the track and the retained source are all in place before the thread starts, since the
// thread uses the first two without further checks on their set-up.
void DeviceWorker::start() {
    if (auto const simulated = simulatedDeviceOf(config_.simulate)) {
        // Paced like a USB serial adapter at the configured rate.
        emulator_ =
            devices::makeEmulator(*simulated, {devices::kSimulatedBeaconReportRate, config_.baud});
        emulator_->start();
        emulator_->start();
        // The path is known only once the emulator runs; from here on it is opened like a real
        // port.
        port_path_ = emulator_->devicePath();
        log_->info("{}: simulated device on {}", config_.name, port_path_);
    } else {
        port_path_ = config_.port;
    }
    makePort();
    if (track_) {
        track_->start();
    }
    // The callback holds `this` and takes mutex_ through status(), so it must not be called with
    // that mutex held; join() removes it again.
    publisher_.setRetainedSource(
        status_topic_, [this] { return messages::deviceStatusJson(config_.name, status()); });
    thread_ = std::thread([this] { run(); });
}

// Called once, before the thread exists. run() only opens and closes this same port, which is what
// lets one recording span several reconnects.
void DeviceWorker::makePort() {
    devices::DevicePortOptions options;
    options.path = port_path_;
    options.line.baud = config_.baud;
    options.timeout = config_.timeout;
    options.record = !config_.record.empty();
    port_ = std::make_unique<devices::DevicePort>(std::move(options));
    if (port_->recording() != nullptr) {
        startRecording();
    }
}

void DeviceWorker::startRecording() {
    // Asked again here: the path may have changed since the configuration was checked, and a
    // device node or a link there must be neither written nor moved.
    if (auto problem = recordPathProblem(config_.record)) {
        log_->error("{}: not recording: {} {}", config_.name, config_.record, *problem);
        return;
    }
    // An earlier capture is set aside as the size rotation does, so a restart never loses it.
    portlink::CaptureWriter::setAside(config_.record, config_.record_keep);
    portlink::RecordingOptions options;
    options.device = devices::captureDeviceName(config_.kind);
    // The product is taken in 64 bits: 4096 MB gives 4294967296 bytes, one more than 32 bits can
    // hold.
    options.max_bytes = uint64_t{config_.record_max_mb} * kMebibyte;
    options.keep_files = config_.record_keep;
    if (!port_->recording()->startRecording(config_.record, options)) {
        // The positions matter more than their capture: the device is served all the same.
        log_->error("{}: cannot record to {}: {}; going on without recording", config_.name,
                    config_.record, std::strerror(errno));
        return;
    }
    log_->info("{}: recording the port to {}", config_.name, config_.record);
}

void DeviceWorker::requestStop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    wake_.notify_all();
}

// A worker that was never started has no thread to join and announces nothing. The emulator is
// stopped last, so that the session's closing exchange still has a device at the other end.
void DeviceWorker::join() {
    if (thread_.joinable()) {
        thread_.join();
        setState(DeviceState::Offline, "stopped");
        // Cleared after the offline state has been published, and before the worker that the
        // callback points to can go away.
        publisher_.clearRetainedSource(status_topic_);
    }
    if (emulator_) {
        emulator_->stop();
    }
}

bool DeviceWorker::stopRequested() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
}

// The result is stop_ and not the wait's condition, so false can come back early when an operation
// is queued. The caller must then empty the queue, or the next call returns at once and the loop
// spins. A zero or negative duration does not sleep.
bool DeviceWorker::stopRequestedWithin(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(mutex_);
    // An operation that comes in wakes the thread too.
    wake_.wait_for(lock, duration, [this] { return stop_ || !pending_.empty(); });
    return stop_;
}

void DeviceWorker::run() {
    // The first attempt is due at once; the waits of the reconnect policy apply from the second
    // one on.
    auto next_attempt = std::chrono::steady_clock::now();
    while (!stopRequestedWithin(std::chrono::duration_cast<std::chrono::milliseconds>(
        next_attempt - std::chrono::steady_clock::now()))) {
        // Also catches an operation that was queued after serve() refused the waiting ones but
        // before the state left Online.
        refusePendingOperations("lost", config_.name + " is not online");
        // The wait is cut to whole milliseconds, so it can also end just short of the time: with
        // 0.4 ms left it is 0, and the loop comes round until the attempt is due.
        if (std::chrono::steady_clock::now() < next_attempt) {
            continue;  // woken by an operation, answered above
        }
        // Counted from the start of the attempt, not its end. After a session that lasted ten
        // minutes this time is long past, and the port is reopened without a pause.
        next_attempt = std::chrono::steady_clock::now() + reconnect_.nextWait();
        if (auto const failure = port_->open()) {
            setState(DeviceState::Lost, failure->message());
            continue;
        }
        serve();
        port_->close();
    }
}

// The handlers keep references to the worker's name and sink and a bare pointer to its track. This
// holds because the session is a local of serve() and ends before the worker does.
std::unique_ptr<devices::DeviceSession> DeviceWorker::makeSession() {
    std::string const& name = config_.name;
    FrameSink& sink = sink_;
    // The report's last byte has just been read when a handler runs: that is the report's time.
    if (config_.kind == DeviceKind::Rtls) {
        auto const values = config_.anchor_values;
        TrackPublisher* const track = track_.get();
        return std::make_unique<devices::RtlsSession>(
            port_->rtlsPort(), sessionSettingsOf(config_), memory_,
            [&name, &sink, values, track](RtlsDevice::tracker_msg_t const& frame) {
                auto const steady = std::chrono::steady_clock::now();
                std::string const time = portlink::utcTimestamp(std::chrono::system_clock::now());
                // Stays empty for a frame without a valid position; the frame is still counted and
                // its message still offered to the policy.
                std::optional<PublishPolicy::Point> where;
                if (frame.position_valid) {
                    where = PublishPolicy::Point{static_cast<double>(frame.position[0]),
                                                 static_cast<double>(frame.position[1]),
                                                 static_cast<double>(frame.position[2])};
                }
                sink.position(where, messages::trackerFrameJson({name, time, values}, frame));
                if (track != nullptr) {
                    track->frame(frame, time, steady);
                }
            });
    }
    return std::make_unique<devices::BeaconSession>(
        port_->beaconPort(), sessionSettingsOf(config_), config_.timeout,
        [&name, &sink](PolarPoint2D const& point) {
            std::string const time = portlink::utcTimestamp(std::chrono::system_clock::now());
            // The remote in the beacon's plane, in mm, for the policy's dead band.
            double const mm = 1000.0 * point.distance;
            sink.position(
                PublishPolicy::Point{mm * std::cos(point.angle), mm * std::sin(point.angle), 0},
                messages::beaconPointJson(name, time, point));
        });
}

void DeviceWorker::serve() {
    auto session = makeSession();
    std::string const problem = session->configure([this] { return stopRequested(); });
    if (!problem.empty()) {
        // A configure cut short by a stop is not a lost device; join() announces the offline state
        // instead.
        if (!stopRequested()) {
            setState(DeviceState::Lost, port_->lost() ? "the device went away" : problem);
        }
        return;
    }
    if (!session->startReading()) {
        setState(DeviceState::Lost, "cannot start reading");
        return;
    }
    // Only the worker's thread touches ever_online_. The first time online is not a reconnect;
    // each later one is.
    if (ever_online_) {
        counters_->reconnects.fetch_add(1, std::memory_order_relaxed);
    }
    ever_online_ = true;
    // Reset only once reading has begun, so a port that opens but whose device fails to configure
    // does not start the policy over.
    reconnect_.reset();
    setState(DeviceState::Online, fmt::format("{} on {}", session->describe(), port_path_));

    uint64_t counted_invalid = 0;
    // The session counts from its own start while the shared counter spans all sessions, so only
    // the difference is added: readings of 3 and then 5 add 3 and then 2.
    auto const countInvalid = [&] {
        uint64_t const now = session->counters().invalid;
        counters_->invalid.fetch_add(now - counted_invalid, std::memory_order_relaxed);
        counted_invalid = now;
    };
    bool stopping = false;
    bool resumed = true;
    while (!(stopping = stopRequestedWithin(kWatchPeriod)) && !port_->lost()) {
        if (!(resumed = runPendingOperations(*session))) {
            counted_invalid = 0;  // the counts started afresh
            break;
        }
        // An operation may restart the session's count. With 7 already counted and the session
        // back at 0, this lowers the mark to 0; otherwise the unsigned difference in countInvalid
        // would wrap to a huge number.
        counted_invalid = std::min(counted_invalid, session->counters().invalid);
        session->watch();
        sink_.publishDue();
        countInvalid();
    }
    // Read once, so that the closing of the session and the state announced below rest on the same
    // answer.
    bool const lost = port_->lost();
    session->stopReading(stopping && !lost);
    // Comes after stopReading, when no newer position can replace the held one; the last count of
    // invalid frames waits for the same reason.
    sink_.publishHeld();
    countInvalid();
    refusePendingOperations(stopping ? "stopping" : "lost",
                            stopping ? "uwbd is stopping" : config_.name + " went away");
    if (!resumed && !lost) {
        setState(DeviceState::Lost, "the device did not take up its stream after an operation");
        return;
    }
    if (lost) {
        setState(DeviceState::Lost, "the device went away (unplugged or hung up)");
    }
}

void DeviceWorker::runOperation(std::string name, operations::PreparedOperation operation,
                                nlohmann::ordered_json requester,
                                std::function<void(nlohmann::ordered_json const&)> reply) {
    std::string why;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The check and the queueing share one lock, so an operation is not queued once a stop is
        // requested. When queued, the reply runs on the worker's thread; otherwise it runs below
        // on the caller's.
        if (!stop_ && state_ == DeviceState::Online) {
            pending_.push_back(
                {std::move(name), std::move(operation), std::move(requester), std::move(reply)});
            wake_.notify_all();
            return;
        }
        why = stop_ ? "uwbd is stopping it" : reason_;
    }
    reply({{"type", "error"},
           {"reason", "lost"},
           {"error", config_.name + " is not online: " + why}});
}

void DeviceWorker::refusePendingOperations(std::string const& reason, std::string const& why) {
    std::deque<PendingOperation> refused;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The queue is emptied under the lock but answered outside it, so a reply may call
        // status() or runOperation(), which take the same mutex.
        refused.swap(pending_);
    }
    for (auto& operation : refused) {
        operation.reply({{"type", "error"}, {"reason", reason}, {"error", why}});
    }
}

// Takes one operation at a time and lets go of the lock while it runs, so operations that arrive
// meanwhile are served in the same call. If the session does not resume, the rest stay queued and
// serve() refuses them.
bool DeviceWorker::runPendingOperations(devices::DeviceSession& session) {
    for (;;) {
        PendingOperation operation;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (pending_.empty()) {
                return true;
            }
            operation = std::move(pending_.front());
            pending_.pop_front();
        }
        session.pauseForExchange();
        operations::OperationTarget const target{
            port_->rtlsPort(),      port_->beaconPort(), port_->remotePort(), 0, true,
            session.deviceStreams()};
        nlohmann::ordered_json answer;
        nlohmann::ordered_json told{
            {"type", "device_operation"}, {"device", config_.name}, {"operation", operation.name}};
        // The requester's keys are merged into the notice itself, and would replace a key of the
        // same name.
        told.update(operation.requester);
        try {
            auto const result = operation.run(target);
            answer = {
                {"type", "result"},    {"device", config_.name}, {"operation", operation.name},
                {"text", result.text}, {"data", result.data},    {"read_back", result.read_back}};
            told["ok"] = true;
            told["data"] = result.data;
            // A table (the configuration) is for the client, not the log.
            log_->info("{}: operation {}: {}", config_.name, operation.name,
                       result.text.find('\n') == std::string::npos ? result.text : "done");
        } catch (operations::OperationError const& error) {
            bool const bad = error.kind() == operations::OperationError::Kind::BadRequest;
            answer = {{"type", "error"},
                      {"reason", bad ? "bad_request" : "device_failed"},
                      {"error", config_.name + ": " + error.what()}};
            told["ok"] = false;
            told["error"] = error.what();
            log_->warn("{}: operation {} failed: {}", config_.name, operation.name, error.what());
        }
        // Resuming comes before the reply, so the caller hears back after the stream was asked to
        // go on. The operation's own answer is sent even when resuming fails.
        bool const resumed = session.resumeAfterExchange(told["ok"] == false);
        operation.reply(answer);
        if (hub_ != nullptr && hub_->watched(config_.name)) {
            hub_->post(config_.name, told.dump());
        }
        if (!resumed) {
            return false;
        }
    }
}

void DeviceWorker::trackLost() {
    if (track_) {
        track_->lost();
    }
}

// State and time are read under one lock and belong together. The counters are separate relaxed
// loads, so they may be a frame apart from each other.
DeviceStatus DeviceWorker::status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    DeviceStatus status;
    status.state = state_;
    status.since = since_;
    status.frames = counters_->frames.load(std::memory_order_relaxed);
    status.invalid = counters_->invalid.load(std::memory_order_relaxed);
    status.reconnects = counters_->reconnects.load(std::memory_order_relaxed);
    status.published = counters_->published.load(std::memory_order_relaxed);
    status.dropped = counters_->dropped.load(std::memory_order_relaxed);
    status.skipped = counters_->skipped.load(std::memory_order_relaxed);
    return status;
}

void DeviceWorker::publishStatus() {
    // The state is taken and sent under one lock, so that a periodic publish cannot take the old
    // state, lose the race to the publish of a change, and leave the old state retained.
    std::lock_guard<std::mutex> lock(publish_mutex_);
    publisher_.publishRetained(status_topic_, messages::deviceStatusJson(config_.name, status()));
}

void DeviceWorker::setState(DeviceState state, std::string const& reason) {
    // No session reads once the device is lost or stopped: the track may be forgotten.
    if (state != DeviceState::Online) {
        trackLost();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // state_ starts as Lost, so without announced_ a device missing from the start would never
        // be reported. The first failed open is logged and published; the next ones end here and
        // leave since_ at the first.
        if (announced_ && state == state_) {
            // Still the same state for another reason (lost, then the reopen fails): one change
            // of state is one log line and one status.
            if (reason != reason_) {
                log_->debug("{}: still {}: {}", config_.name, messages::stateName(state), reason);
                // Kept up to date because runOperation() gives it to callers as the reason the
                // device is not online.
                reason_ = reason;
            }
            return;
        }
        since_ = std::chrono::system_clock::now();
        announced_ = true;
        state_ = state;
        reason_ = reason;
    }
    if (state == DeviceState::Online) {
        log_->info("{}: online: {}", config_.name, reason);
    } else if (state == DeviceState::Lost) {
        log_->warn("{}: lost: {}", config_.name, reason);
    } else {
        log_->info("{}: offline", config_.name);
    }
    // Under the publish lock as publishStatus, so a periodic publish cannot retain an old state.
    std::lock_guard<std::mutex> lock(publish_mutex_);
    // mutex_ has been released by now, as status() takes it again. Watchers and broker get the
    // same text, built once.
    std::string message = messages::deviceStatusJson(config_.name, status());
    // The control socket's watchers hear of each change of state, as the broker does.
    if (hub_ != nullptr && hub_->watched(config_.name)) {
        hub_->post(config_.name, message);
    }
    publisher_.publishRetained(status_topic_, std::move(message));
}

}  // namespace velmora::uwbd
