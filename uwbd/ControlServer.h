#pragma once

// ControlServer: uwbd's control socket (docs/control.md): a Unix stream socket, one JSON object a
// line each way, through which local programs list the devices, watch them, and run a device
// operation (operations/Operation.h) on a device that uwbd holds.
//
// Safety:
// - The socket is made mode 0660 in the configured group; a peer is also checked by its
//   credentials (SO_PEERCRED): root, uwbd's own user, or a member of that group. Every request is
//   logged with the peer's user id.
// - Every client is served on one thread with non-blocking sockets: a line longer than 64 KiB, a
//   client that sends no request for request_timeout_s, one that sends more than it reads, are
//   cut off with a last error line; none blocks a device or another client.
// - A watcher that does not read loses its own oldest messages (counted, and told in a
//   "lost_messages" line once it reads again); the broker's messages are never touched.
//
// Failures: start() returns false, with the reason logged, when the socket cannot be made.
// Threads: start and stop on the owner's thread; watched and post from any thread; the handler is
// called on the server's thread and answers through the given reply, from any thread.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <operations/Operation.h>
#include <spdlog/logger.h>
#include <nlohmann/json.hpp>

#include <uwbd/ServiceConfig.h>
#include <uwbd/WatchHub.h>

namespace velmora::uwbd {

// Who asked: the peer's credentials, for the log and the watchers; or a command that came
// through the broker (MqttCommands.h), which has none.
struct ControlPeer {
    unsigned uid = 0;
    int pid = 0;
    bool by_broker = false;
};

// One JSON answer line; callable from any thread, any number of times until the client is gone.
using ControlReply = std::function<void(nlohmann::ordered_json const&)>;

// What the server asks of the service.
class ControlHandler {
public:
    virtual ~ControlHandler() = default;
    // Every device: name, kind, port and its status message.
    virtual nlohmann::ordered_json listDevices() = 0;
    // The connection to the broker (host, port, connected, broker_error, refused_topics), shown
    // by `list`; null when there is none to show.
    virtual nlohmann::ordered_json broker() { return nullptr; }
    // The current status message of each named device (all when `device` is empty); an empty
    // array for an unknown name.
    virtual nlohmann::ordered_json statuses(std::string const& device) = 0;
    // Runs the operation on the device; the answer goes to `reply` once (an error at once when
    // the device is unknown, lost or of the wrong kind).
    virtual void runOperation(std::string const& device, operations::Operation operation,
                              ControlPeer const& peer, ControlReply reply) = 0;
};

class ControlServer : public WatchHub {
public:
    ControlServer(ControlConfig config, ControlHandler& handler,
                  std::shared_ptr<spdlog::logger> log);
    ~ControlServer() override;

    ControlServer(ControlServer const&) = delete;
    ControlServer& operator=(ControlServer const&) = delete;

    bool start();
    // Closes every connection and removes the socket.
    void stop();

    bool watched(std::string const& device) const override;
    void post(std::string const& device, std::string const& message) override;

    // The number of clients connected now (for tests and the benchmark).
    std::size_t clients() const;

private:
    struct Client;

    void run();
    void accept();
    bool allowed(ControlPeer const& peer, unsigned gid) const;
    void readFrom(Client& client);
    void handle(Client& client, std::string const& line);
    void handleOperation(Client& client, nlohmann::json const& request);
    // Sends what the client's socket takes (watched messages alone only when `watch_due`); ends
    // a closing client once all is sent. Called with mutex_ not held; takes it.
    void flush(Client& client, bool watch_due);
    // With mutex_ held: drops the `sent` bytes from the front of the client's queue.
    static void consumeSent(Client& client, std::size_t sent);
    // With mutex_ held: the lost-messages notice, or the end of a closing client.
    void finishFlush(Client& client);
    void cutOff(Client& client, std::string const& why);
    void queue(Client& client, std::string line, bool droppable);
    void queue(Client& client, std::shared_ptr<std::string const> line, bool droppable);
    void queueError(Client& client, std::string const& reason, std::string const& message);
    void wake();
    void closeIdle(std::chrono::steady_clock::time_point now);

    ControlConfig const config_;
    ControlHandler& handler_;
    std::shared_ptr<spdlog::logger> log_;
    unsigned group_ = 0;
    int listen_fd_ = -1;
    std::atomic<int> wake_fd_{-1};  // replies may wake the thread while uwbd stops
    bool bound_ = false;

    mutable std::mutex mutex_;                        // clients_ and every client's queue
    std::map<int, std::unique_ptr<Client>> clients_;  // by id
    int next_id_ = 1;
    std::size_t watching_all_ = 0;
    std::map<std::string, std::size_t> watching_;  // device -> watchers
    bool stop_ = false;
    std::atomic<bool> wake_pending_{false};  // an answer's wake-up is on its way
    std::thread thread_;
};

}  // namespace velmora::uwbd
