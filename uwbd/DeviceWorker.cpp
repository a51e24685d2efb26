#include "DeviceWorker.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <devsim/BeaconEmulator.h>
#include <devsim/RtlsEmulator.h>
#include <fmt/format.h>

#include "BeaconSession.h"
#include "RtlsSession.h"

namespace velmora::uwbd {

namespace {

constexpr auto kRetryPeriod = std::chrono::seconds(1);
constexpr auto kWatchPeriod = std::chrono::milliseconds(100);
constexpr double kSimulatedBeaconRate = 10.0;

std::unique_ptr<devsim::PtyDevice> makeEmulator(DeviceConfig const& config) {
    std::unique_ptr<devsim::PtyDevice> emulator;
    switch (config.simulate) {
        case Simulation::Tracker:
            emulator = std::make_unique<devsim::RtlsEmulator>(devsim::RtlsEmulator::Role::Tracker);
            break;
        case Simulation::Anchor:
            emulator = std::make_unique<devsim::RtlsEmulator>(devsim::RtlsEmulator::Role::Anchor);
            break;
        case Simulation::Beacon:
            emulator = std::make_unique<devsim::BeaconEmulator>(kSimulatedBeaconRate);
            break;
        case Simulation::None:
            return nullptr;
    }
    // Paced like a USB serial adapter at the configured rate.
    emulator->setPacing(devsim::LinePacing{devsim::LinePacing::Mode::Chunked, config.baud});
    return emulator;
}

constexpr uint64_t kMebibyte = 1024 * 1024;

// An earlier capture at `path` becomes PATH.1 (PATH.1 becomes PATH.2, ... up to PATH.<keep>, as
// the size rotation does), so that a new recording does not overwrite it; removed when none are
// kept.
void moveCaptureAside(std::string const& path, unsigned keep) {
    if (::access(path.c_str(), F_OK) != 0) {
        return;
    }
    if (keep == 0) {
        std::remove(path.c_str());
        return;
    }
    std::remove((path + "." + std::to_string(keep)).c_str());
    for (unsigned i = keep; i > 1; --i) {
        std::rename((path + "." + std::to_string(i - 1)).c_str(),
                    (path + "." + std::to_string(i)).c_str());
    }
    std::rename(path.c_str(), (path + ".1").c_str());
}

std::string openFailure(std::string const& path, int error) {
    if (error == EBUSY) {
        return fmt::format("{} is busy: another program holds it ({})", path, std::strerror(error));
    }
    return fmt::format("cannot open {}: {}", path, std::strerror(error));
}

}  // namespace

DeviceWorker::DeviceWorker(DeviceConfig config, MqttPublisher& publisher,
                           std::shared_ptr<DeviceCounters> counters,
                           std::shared_ptr<spdlog::logger> log)
    : config_(std::move(config)),
      publisher_(publisher),
      counters_(std::move(counters)),
      log_(std::move(log)),
      status_topic_(publisher.config().topic_prefix + "/" + config_.name + "/status"),
      sink_(publisher, publisher.config().topic_prefix + "/" + config_.name + "/position",
            counters_),
      since_(std::chrono::system_clock::now()) {}

DeviceWorker::~DeviceWorker() {
    requestStop();
    join();
}

void DeviceWorker::start() {
    emulator_ = makeEmulator(config_);
    if (emulator_) {
        emulator_->start();
        port_path_ = emulator_->devicePath();
        log_->info("{}: simulated device on {}", config_.name, port_path_);
    } else {
        port_path_ = config_.port;
    }
    makePort();
    thread_ = std::thread([this] { run(); });
}

void DeviceWorker::makePort() {
    serial_ = std::make_shared<portlink::Serial>(port_path_);
    serial_->setBaudrate(config_.baud);
    serial_->setTimeout(config_.timeout);
    port_ = serial_;
    if (config_.record.empty()) {
        return;
    }
    portlink::CaptureLine line;
    line.baud = config_.baud;
    auto recording = std::make_shared<portlink::RecordingSerial>(serial_, line);
    startRecording(recording);
    if (recording->recording()) {
        port_ = recording;
    }
}

void DeviceWorker::startRecording(std::shared_ptr<portlink::RecordingSerial> const& recording) {
    moveCaptureAside(config_.record, config_.record_keep);
    portlink::RecordingOptions options;
    options.device = config_.kind == DeviceKind::Rtls ? "rtls" : "beacon";
    options.max_bytes = uint64_t{config_.record_max_mb} * kMebibyte;
    options.keep_files = config_.record_keep;
    if (!recording->startRecording(config_.record, options)) {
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

void DeviceWorker::join() {
    if (thread_.joinable()) {
        thread_.join();
        setState(DeviceState::Offline, "stopped");
    }
    if (emulator_) {
        emulator_->stop();
    }
}

bool DeviceWorker::stopRequested() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
}

bool DeviceWorker::stopRequestedWithin(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(mutex_);
    return wake_.wait_for(lock, duration, [this] { return stop_; });
}

void DeviceWorker::run() {
    auto next_attempt = std::chrono::steady_clock::now();
    while (!stopRequestedWithin(std::chrono::duration_cast<std::chrono::milliseconds>(
        next_attempt - std::chrono::steady_clock::now()))) {
        next_attempt = std::chrono::steady_clock::now() + kRetryPeriod;
        std::string failure;
        if (!openPort(failure)) {
            setState(DeviceState::Lost, failure);
            continue;
        }
        serve();
        port_->close();
    }
}

bool DeviceWorker::openPort(std::string& failure) {
    if (!port_->open()) {
        failure = openFailure(port_path_, serial_->openError());
        return false;
    }
    return true;
}

std::unique_ptr<DeviceSession> DeviceWorker::makeSession() {
    if (config_.kind == DeviceKind::Rtls) {
        return std::make_unique<RtlsSession>(port_, config_, sink_, memory_, log_);
    }
    return std::make_unique<BeaconSession>(port_, config_, sink_, log_);
}

void DeviceWorker::serve() {
    auto const& port = serial_;
    auto session = makeSession();
    std::string const problem = session->configure([this] { return stopRequested(); });
    if (!problem.empty()) {
        if (!stopRequested()) {
            setState(DeviceState::Lost, port->deviceLost() ? "the device went away" : problem);
        }
        return;
    }
    if (!session->startReading()) {
        setState(DeviceState::Lost, "cannot start reading");
        return;
    }
    if (ever_online_) {
        counters_->reconnects.fetch_add(1, std::memory_order_relaxed);
    }
    ever_online_ = true;
    setState(DeviceState::Online, fmt::format("{} on {}", session->describe(), port_path_));

    uint64_t counted_invalid = 0;
    auto const countInvalid = [&] {
        uint64_t const now = session->driverInvalidFrames();
        counters_->invalid.fetch_add(now - counted_invalid, std::memory_order_relaxed);
        counted_invalid = now;
    };
    bool stopping = false;
    while (!(stopping = stopRequestedWithin(kWatchPeriod)) && !port->deviceLost()) {
        session->watch();
        countInvalid();
    }
    bool const lost = port->deviceLost();
    session->stopReading(stopping && !lost);
    countInvalid();
    if (lost) {
        setState(DeviceState::Lost, "the device went away (unplugged or hung up)");
    }
}

DeviceStatus DeviceWorker::status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    DeviceStatus status;
    status.state = state_;
    status.since = since_;
    status.frames = counters_->frames.load(std::memory_order_relaxed);
    status.invalid = counters_->invalid.load(std::memory_order_relaxed);
    status.reconnects = counters_->reconnects.load(std::memory_order_relaxed);
    status.dropped = counters_->dropped.load(std::memory_order_relaxed);
    return status;
}

void DeviceWorker::publishStatus() {
    // The state is taken and sent under one lock, so that a periodic publish cannot take the old
    // state, lose the race to the publish of a change, and leave the old state retained.
    std::lock_guard<std::mutex> lock(publish_mutex_);
    publisher_.publishRetained(status_topic_, deviceStatusJson(status()));
}

void DeviceWorker::setState(DeviceState state, std::string const& reason) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (announced_ && state == state_ && reason == reason_) {
            return;
        }
        if (!announced_ || state != state_) {
            since_ = std::chrono::system_clock::now();
        }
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
    publishStatus();
}

}  // namespace velmora::uwbd
