#pragma once

// DeviceWorker: one configured device on its own thread.
//
// The thread opens the device's port stack (exclusively; see devices/DevicePort.h), makes a
// session for the kind of device (devices/DeviceSession.h), configures it and reads; it watches
// the port for a lost device (an unplugged adapter, a hung-up line, a node replaced under the same
// name: told apart from a device that is merely silent). A lost device is closed and opened again
// as the reconnect policy says (once a second) until it is back, then configured again. Each change
// of state is logged once and published on <prefix>/<name>/status (retained). With `simulate` the
// device is an emulator inside uwbd on a pseudo-terminal, opened like any port.
//
// With `record` everything that crosses the port goes into a capture file (see
// portlink/RecordingSerial.h). The worker keeps one port for its whole life and closes and opens
// it again on a re-connect, so the recording goes on in the same file (rotated by size), with the
// closing and the opening in it. The file is started afresh when the worker starts (uwbd starts,
// or a reload changed the device); an earlier file is first moved aside as a rotated one, so a
// restart never loses the capture of what came before it.
//
// Failures: none towards the caller; a device that cannot be opened or does not answer stays
// "lost" (with the reason in the log) and is tried again.
//
// Device operations (operations/Operation.h) asked through the control socket wait for the
// worker's thread: between two looks at the port it pauses the session (a tracker's stream
// switched off, what was on its way dropped), runs the operation with a read-back of what it set,
// and resumes the session; meanwhile the positions just stop: a gap, never a garbled frame. The
// answer goes to the caller's reply, and the device's watchers are told. A device that is not
// online answers at once that it is lost.
//
// Threads: start, requestStop and join belong to the owner's thread; status(), publishStatus()
// and runOperation() may be called from any thread.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <devices/DevicePort.h>
#include <devices/DeviceSession.h>
#include <devices/ReconnectPolicy.h>
#include <devsim/PtyDevice.h>
#include <messages/DeviceStatusMessage.h>
#include <operations/Operation.h>
#include <spdlog/logger.h>
#include <nlohmann/json.hpp>

#include <uwbd/DeviceCounters.h>
#include <uwbd/FrameSink.h>
#include <uwbd/MqttPublisher.h>
#include <uwbd/ServiceConfig.h>
#include <uwbd/TrackPublisher.h>
#include <uwbd/WatchHub.h>

namespace velmora::uwbd {

using messages::DeviceState;
using messages::DeviceStatus;
using messages::SystemTime;

class DeviceWorker {
public:
    // `hub` (may be null): the control socket's watchers.
    DeviceWorker(DeviceConfig config, MqttPublisher& publisher,
                 std::shared_ptr<DeviceCounters> counters, std::shared_ptr<spdlog::logger> log,
                 WatchHub* hub = nullptr);
    // Stops and joins the thread.
    ~DeviceWorker();

    DeviceWorker(DeviceWorker const&) = delete;
    DeviceWorker& operator=(DeviceWorker const&) = delete;

    void start();
    // Asks the thread to end without waiting for it, so that several devices stop together.
    void requestStop();
    // Waits for the thread: streams switched off, port closed, "offline" published.
    void join();

    DeviceConfig const& config() const { return config_; }
    DeviceStatus status() const;
    void publishStatus();

    // Runs the prepared operation `name` on the device's thread; `reply` gets the answer once.
    // `requester` says who asked, for the watchers' notice: {"uid": N} or {"via": "mqtt"}.
    void runOperation(std::string name, operations::PreparedOperation operation,
                      nlohmann::ordered_json requester,
                      std::function<void(nlohmann::ordered_json const&)> reply);

private:
    void run();
    bool stopRequested() const;
    // Sleeps up to `duration`; true when a stop was requested.
    bool stopRequestedWithin(std::chrono::milliseconds duration);
    // The port stack for the worker's life, recorded when asked.
    void makePort();
    void startRecording();
    std::unique_ptr<devices::DeviceSession> makeSession();
    // Runs one session on the open port until the device is lost or a stop is requested.
    void serve();
    void setState(DeviceState state, std::string const& reason);
    // Runs the operations that wait; false when the session could not be resumed after one.
    bool runPendingOperations(devices::DeviceSession& session);
    // Answers every waiting operation with `why` (the device is lost, uwbd stops).
    void refusePendingOperations(std::string const& reason, std::string const& why);
    // The filter and zones forget the tag (a lost device).
    void trackLost();

    DeviceConfig const config_;
    MqttPublisher& publisher_;
    std::shared_ptr<DeviceCounters> counters_;
    std::shared_ptr<spdlog::logger> log_;
    std::string const status_topic_;
    FrameSink sink_;
    std::unique_ptr<TrackPublisher> track_;  // with filter = true
    devices::DeviceMemory memory_;
    devices::ReconnectPolicy reconnect_;
    std::unique_ptr<devsim::PtyDevice> emulator_;
    std::string port_path_;
    std::unique_ptr<devices::DevicePort> port_;
    bool ever_online_ = false;

    std::mutex publish_mutex_;  // one status publish at a time; taken before mutex_
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    DeviceState state_ = DeviceState::Lost;
    std::string reason_;
    SystemTime since_;
    bool announced_ = false;  // a state has been logged and published

    // NOLINTNEXTLINE(bugprone-exception-escape): its JSON member's moves do not throw
    struct PendingOperation {
        std::string name;
        operations::PreparedOperation run;
        nlohmann::ordered_json requester;
        std::function<void(nlohmann::ordered_json const&)> reply;
    };
    std::deque<PendingOperation> pending_;  // guarded by mutex_
    WatchHub* hub_;

    std::thread thread_;
};

}  // namespace velmora::uwbd
