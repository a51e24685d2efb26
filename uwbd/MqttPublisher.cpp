/*
 * Keeps one broker connection on a network thread of its own and sends positions, events, retained
 * statuses and answers over it. Callers send directly while connected with an empty queue;
 * otherwise messages wait in the queue and are paced out later. The library's callbacks can run
 * inside calls made with mutex_ held, so they only note what happened in events_ under
 * events_mutex_, and handleEventsLocked acts on the notes afterwards. Methods ending in Locked
 * expect mutex_ to be held. start runs setUp before the thread exists, and stop must join the
 * thread before the client is destroyed.
 */
#include <uwbd/MqttPublisher.h>

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <messages/DeviceStatusMessage.h>
#include <uwbd/TlsDiagnosis.h>
#include <uwbd/TlsSettings.h>

namespace velmora::uwbd {

namespace {

constexpr int kRetainedQos = 1;
constexpr int kEventQos = 1;
constexpr std::chrono::seconds kReconnectDelayMin{1};
// Capped low, so that positions flow again within about 5 s of the broker's return, however long
// it was away; an attempt costs one connect, and the broker sees no more than one every 4 s.
constexpr std::chrono::seconds kReconnectDelayMax{4};
// How often the connection is kept alive (pings, time-outs) when nothing else wakes the thread.
constexpr std::chrono::seconds kKeepAliveCheck{1};
// Messages kept through an outage go out at this pace, so that a backlog of several thousand
// neither floods the broker and its subscribers nor holds live positions back for long.
constexpr double kReplayRate = 2000;  // a second
// The most that can go out in one go. At 2000 a second a tick of 10 ms earns 20 messages, so the
// budget is full again after 50 ms.
constexpr double kReplayBurst = 100;
constexpr auto kReplayTick = std::chrono::milliseconds(10);

// A kept message as sent after an outage: its JSON object with "late":true added.
std::string markedLate(std::string const& payload) {
    // Text that does not end as an object is sent unchanged; the size test also keeps back() off
    // an empty string.
    if (payload.size() < 2 || payload.back() != '}') {
        return payload;
    }
    std::string marked = payload;
    // {"a":1} becomes {"a":1,"late":true}, while an empty object takes no comma.
    marked.insert(marked.size() - 1, payload == "{}" ? "\"late\":true" : ",\"late\":true");
    return marked;
}
// Bound of each step (connect, handshake) of the connection that names a TLS failure.
constexpr std::chrono::seconds kDiagnosisLimit{2};

void initLibraryOnce() {
    // Shared by all publishers of the process: the first one initialises the library, and others
    // arriving meanwhile wait until that is done.
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// The library's reason, with the system's where it has one.
std::string reasonOf(int result) {
    // This code only says that a system call failed. The reason is errno as it stands at this
    // call, so calls made in between can change it.
    if (result == MOSQ_ERR_ERRNO) {
        return std::strerror(errno);
    }
    return mosquitto_strerror(result);
}

}  // namespace

MqttPublisher::MqttPublisher(MqttConfig config, std::shared_ptr<spdlog::logger> log)
    : config_(std::move(config)),
      log_(std::move(log)),
      queue_(config_.queue_limit),
      reconnect_delay_(kReconnectDelayMin) {}

MqttPublisher::~MqttPublisher() {
    // Joins the network thread first, since it uses both the client and the eventfd released
    // below. With a limit of 0 the goodbye waits for no acknowledgement.
    stop(std::chrono::milliseconds(0));
    if (client_ != nullptr) {
        forgetSecuritySettings(client_);
        mosquitto_destroy(client_);
    }
    if (wake_fd_ >= 0) {
        ::close(wake_fd_);
    }
}

bool MqttPublisher::setUp() {
    // A client left by a set-up that failed partway is not tried again: later calls return false
    // as well.
    if (client_ != nullptr) {
        return wake_fd_ >= 0;  // made last, once the client took every setting
    }
    initLibraryOnce();
    // A null id lets the library make one up, which it allows only with a clean session (the true
    // here). The broker therefore forgets subscriptions between connections, and connectedLocked
    // subscribes anew each time. `this` comes back to the callbacks as their self argument.
    client_ =
        mosquitto_new(config_.client_id.empty() ? nullptr : config_.client_id.c_str(), true, this);
    if (client_ == nullptr) {
        log_->error("MQTT: cannot create the client: {}", std::strerror(errno));
        return false;
    }
    std::string const will = messages::serviceStatusJson(false);
    // The will travels in the CONNECT, so it has to be set before connecting. If the connection
    // breaks without a DISCONNECT, the broker publishes it, replacing the retained "online".
    mosquitto_will_set(client_, serviceTopic().c_str(), static_cast<int>(will.size()), will.data(),
                       kRetainedQos, true);
    if (auto problem = applySecuritySettings(client_, config_)) {
        log_->error("MQTT: {}", *problem);
        return false;
    }
    // Every position leaves at once, not held back to fill a segment.
    mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
    // Has to be chosen before the connect, which already names the protocol version.
    if (config_.protocol == 5) {
        mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    }
    mosquitto_connect_callback_set(client_, &MqttPublisher::onConnect);
    mosquitto_disconnect_callback_set(client_, &MqttPublisher::onDisconnect);
    // The form with the reason code: under MQTT 5 a PUBACK may refuse the message.
    mosquitto_publish_v5_callback_set(client_, &MqttPublisher::onPublish);
    mosquitto_message_v5_callback_set(client_, &MqttPublisher::onMessage);
    mosquitto_subscribe_callback_set(client_, &MqttPublisher::onSubscribe);
    mosquitto_unsubscribe_callback_set(client_, &MqttPublisher::onUnsubscribe);

    // The counter adds up, so several wakes before one poll cost a single read, and a read with
    // nothing to take returns at once instead of blocking.
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
        log_->error("MQTT: cannot start the network thread: {}", std::strerror(errno));
        return false;
    }
    return true;
}

bool MqttPublisher::start() {
    if (!setUp()) {
        return false;
    }
    // The first attempt here, so that an unreachable broker is reported at start; the network
    // thread goes on trying.
    int const result =
        mosquitto_connect_async(client_, config_.host.c_str(), config_.port, config_.keepalive_s);
    // A failed first attempt does not fail the start. A TLS failure is only set aside here, for
    // the thread started below to diagnose. Success means no more than that the connection was
    // begun; the broker's answer is read by that thread.
    if (result != MOSQ_ERR_SUCCESS) {
        std::lock_guard<std::mutex> lock(mutex_);
        attemptFailedLocked(failureOfAttempt(result));
        log_->warn("MQTT: broker {}:{} not reachable yet ({}); keeping up to {} positions",
                   config_.host, config_.port, reasonOf(result), config_.queue_limit);
    }
    network_ = std::thread([this] { run(); });
    return true;
}

void MqttPublisher::stop(std::chrono::milliseconds limit) {
    // Covers a publisher never started and one already stopped, so the destructor may call this
    // again.
    if (!network_.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // One fixed deadline, shared by the wait for acknowledgements and the wait for the
        // disconnect.
        stop_until_ = Clock::now() + limit;
    }
    wake();
    // mutex_ must be free here, as the thread needs it to say goodbye and end.
    network_.join();
}

void MqttPublisher::publish(std::shared_ptr<std::string const> const& topic, std::string payload,
                            std::shared_ptr<DeviceCounters> const& counters,
                            PositionDelivery const& delivery) {
    publishQueued(topic, std::move(payload), counters, delivery);
}

void MqttPublisher::publishEvent(std::shared_ptr<std::string const> const& topic,
                                 std::string payload,
                                 std::shared_ptr<DeviceCounters> const& counters) {
    // Not retained, and with OutageMode::All kept in the queue through an outage.
    publishQueued(topic, std::move(payload), counters,
                  PositionDelivery{kEventQos, false, OutageMode::All});
}

// Sends at once or queues, and counts the outcome. topic and counters must not be null, as both
// are used unchecked.
void MqttPublisher::publishQueued(std::shared_ptr<std::string const> const& topic,
                                  std::string payload,
                                  std::shared_ptr<DeviceCounters> const& counters,
                                  PositionDelivery const& delivery) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Sending directly past a waiting queue would let a new message overtake older ones, so while
    // a backlog remains, new messages line up behind it.
    if (connected_ && queue_.empty() && !stopping_) {
        switch (sendLocked(*topic, payload, delivery.qos, delivery.retain, delivery.expiry_s,
                           std::nullopt, counters)) {
            case Sent::Yes:
                counters->published.fetch_add(1, std::memory_order_relaxed);
                return;
            case Sent::Refused:
                counters->dropped.fetch_add(1, std::memory_order_relaxed);
                return;
            case Sent::NotConnected:
                break;
        }
    }
    // The payload is still whole after a failed send, which took it by reference. late follows
    // connected_, not the send: a message whose write just failed, or one that joins a backlog
    // while connected, is not late and is queued whatever its outage mode.
    PositionMessage message{topic,           std::move(payload), counters,         delivery.qos,
                            delivery.retain, !connected_,        delivery.expiry_s};
    if (message.late && delivery.outage == OutageMode::None) {
        counters->dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (message.late && delivery.outage == OutageMode::Latest) {
        queue_.pushLatest(std::move(message));
        return;
    }
    queue_.push(std::move(message));
}

void MqttPublisher::publishRetained(std::string const& topic, std::string payload) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Kept even without a connection: connectedLocked sends everything in retained_ after each
    // connect, which is also why the result of the send below can be ignored.
    auto& kept = retained_[topic];
    kept = std::move(payload);
    if (connected_ && !stopping_) {
        sendLocked(topic, kept, kRetainedQos, true);
    }
}

// The source is called at each connect, and only for a topic that publishRetained has already
// filled. It runs with mutex_ held, so it must not call back into the publisher, which would
// deadlock.
void MqttPublisher::setRetainedSource(std::string const& topic,
                                      std::function<std::string()> source) {
    std::lock_guard<std::mutex> lock(mutex_);
    retained_sources_[topic] = std::move(source);
}

// Sources run under mutex_, so once this returns the source is neither running nor called again,
// and what it refers to may be destroyed.
void MqttPublisher::clearRetainedSource(std::string const& topic) {
    std::lock_guard<std::mutex> lock(mutex_);
    retained_sources_.erase(topic);
}

// These names protect retained statuses from the sweep after a connect: one of a device not listed
// here is cleared unless retained_ holds its topic.
void MqttPublisher::setDeviceNames(std::set<std::string> names) {
    std::lock_guard<std::mutex> lock(mutex_);
    device_names_ = std::move(names);
}

void MqttPublisher::warnIfDisconnected() {
    std::lock_guard<std::mutex> lock(mutex_);
    // One warning per outage. connectedLocked resets the flag, and disconnectedLocked sets it
    // because it warns by itself.
    if (connected_ || warned_disconnected_ || !network_.joinable() || stopping_) {
        return;
    }
    warned_disconnected_ = true;
    log_->warn("MQTT: no connection to {}:{}; retrying, keeping up to {} positions ({} now)",
               config_.host, config_.port, config_.queue_limit, queue_.size());
}

bool MqttPublisher::connected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connected_;
}

ConnectFailure MqttPublisher::brokerFailure() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

std::size_t MqttPublisher::queued() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

// Holds the topics refused since the last successful connect, each with the first reason given.
std::vector<MqttPublisher::RefusedTopic> MqttPublisher::refusedTopics() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<RefusedTopic> refused;
    for (auto const& [topic, failure] : refused_topics_) {
        refused.push_back({topic, failure});
    }
    return refused;
}

void MqttPublisher::onConnect(mosquitto* /*client*/, void* self, int result) {
    auto* publisher = static_cast<MqttPublisher*>(self);
    std::lock_guard<std::mutex> lock(publisher->events_mutex_);
    // Only noted; 0 is an accepted connection, any other value the broker's refusal.
    publisher->events_.connack = result;
}

void MqttPublisher::onDisconnect(mosquitto* /*client*/, void* self, int result) {
    auto* publisher = static_cast<MqttPublisher*>(self);
    std::lock_guard<std::mutex> lock(publisher->events_mutex_);
    publisher->events_.disconnect = result;
}

void MqttPublisher::onPublish(mosquitto* /*client*/, void* self, int mid, int reason_code,
                              mosquitto_property const* /*properties*/) {
    auto* publisher = static_cast<MqttPublisher*>(self);
    std::lock_guard<std::mutex> lock(publisher->events_mutex_);
    // A refused message is listed here too, so that it leaves unacknowledged_ once refusedLocked
    // has used its entry. For QoS 0 there is no entry, and the later erase does nothing.
    publisher->events_.acknowledged.push_back(mid);
    if (failureOfPuback(reason_code).error != BrokerError::None) {
        publisher->events_.refused.emplace_back(mid, reason_code);
    }
}

namespace {

// Returns nothing when the property is absent. The library hands over an allocated copy, which has
// to be freed here.
std::optional<std::string> stringProperty(mosquitto_property const* properties, int identifier) {
    char* value = nullptr;
    if (mosquitto_property_read_string(properties, identifier, &value, false) == nullptr ||
        value == nullptr) {
        return std::nullopt;
    }
    std::string text(value);
    std::free(value);  // NOLINT(cppcoreguidelines-no-malloc): the library's allocation
    return text;
}

std::optional<std::string> binaryProperty(mosquitto_property const* properties, int identifier) {
    void* value = nullptr;
    uint16_t length = 0;
    if (mosquitto_property_read_binary(properties, identifier, &value, &length, false) == nullptr) {
        return std::nullopt;
    }
    // Binary data may hold zero bytes, so the length decides and not a terminator. A property that
    // is present but empty gives an empty string, not nullopt.
    std::string bytes(static_cast<char const*>(value), value == nullptr ? 0 : length);
    std::free(value);  // NOLINT(cppcoreguidelines-no-malloc): the library's allocation
    return bytes;
}

}  // namespace

void MqttPublisher::onMessage(mosquitto* /*client*/, void* self, mosquitto_message const* message,
                              mosquitto_property const* properties) {
    auto* publisher = static_cast<MqttPublisher*>(self);
    if (message->topic == nullptr) {
        return;
    }
    bool is_command = false;
    // The filter and sink are read without taking a lock because this runs inside
    // mosquitto_loop_read, which serviceSocket calls with mutex_ held.
    if (publisher->command_sink_ &&
        mosquitto_topic_matches_sub(publisher->command_filter_.c_str(), message->topic,
                                    &is_command) == MOSQ_ERR_SUCCESS &&
        is_command) {
        auto const* bytes = static_cast<char const*>(message->payload);
        // Copied in full, as the library's message is valid only during the callback. The payload
        // has no terminator, so its length is passed along.
        MqttRequest request{
            message->topic,
            std::string(bytes,
                        bytes == nullptr ? 0 : static_cast<std::size_t>(message->payloadlen)),
            message->retain, stringProperty(properties, MQTT_PROP_RESPONSE_TOPIC),
            binaryProperty(properties, MQTT_PROP_CORRELATION_DATA)};
        std::lock_guard<std::mutex> lock(publisher->events_mutex_);
        publisher->events_.commands.push_back(std::move(request));
        return;
    }
    // Only what the broker held before the subscription carries the retain flag; an empty one
    // is a status already cleared.
    if (!message->retain || message->payloadlen == 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(publisher->events_mutex_);
    publisher->events_.retained_statuses.emplace_back(message->topic);
}

void MqttPublisher::onSubscribe(mosquitto* /*client*/, void* self, int mid, int /*count*/,
                                int const* /*granted*/) {
    auto* publisher = static_cast<MqttPublisher*>(self);
    std::lock_guard<std::mutex> lock(publisher->events_mutex_);
    // The id lets handleEventsLocked tell the sweep's SUBACK from that of the command
    // subscription.
    publisher->events_.subscribed.push_back(mid);
}

void MqttPublisher::onUnsubscribe(mosquitto* /*client*/, void* self, int /*mid*/) {
    auto* publisher = static_cast<MqttPublisher*>(self);
    std::lock_guard<std::mutex> lock(publisher->events_mutex_);
    // No id is needed: the sweep's is the only unsubscribe made here.
    publisher->events_.unsubscribed = true;
}

void MqttPublisher::run() {
    pthread_setname_np(pthread_self(), "mqtt");
    // start has just made an attempt, so the next one waits a full delay.
    Clock::time_point next_attempt = Clock::now() + reconnect_delay_;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        handleEventsLocked();
        if (!commands_.empty()) {
            // The sink may answer at once through publishAnswer, which takes mutex_ itself. The
            // loop then starts over, as events or a stop may have come while the lock was free.
            lock.unlock();
            dispatchCommands();
            lock.lock();
            continue;
        }
        int const socket = mosquitto_socket(client_);
        if (stopping_) {
            sayGoodbyeLocked(lock);
            return;
        }
        if (socket < 0) {
            if (undiagnosed_) {
                // Emptied before the diagnosis, so that each failure is examined once.
                diagnose(*std::exchange(undiagnosed_, std::nullopt), lock);
                continue;  // a stop may have come meanwhile
            }
            lock.unlock();
            next_attempt = connectWhenDue(next_attempt);
            lock.lock();
            continue;
        }
        // A backlog being paced out: back soon for the next part.
        auto const wait = connected_ && !queue_.empty()
                              ? std::chrono::duration_cast<Clock::duration>(kReplayTick)
                              : std::chrono::duration_cast<Clock::duration>(kKeepAliveCheck);
        // The thread sleeps in poll without the lock, or callers could not publish meanwhile.
        lock.unlock();
        int const result = serviceSocket(socket, Clock::now() + wait);
        lock.lock();
        if (mosquitto_socket(client_) < 0) {
            // The library reports a failed handshake only here, not through its callbacks; a
            // refusal in a CONNACK read by the same call is taken first.
            handleEventsLocked();
            if (result != MOSQ_ERR_SUCCESS) {
                closedUnansweredLocked(result);
            }
            // Counted from the loss. After a working connection this is 1 s, because
            // connectedLocked reset it; after a failed attempt it is the delay already doubled.
            next_attempt = Clock::now() + reconnect_delay_;
        } else if (connected_ && !queue_.empty()) {
            drainLocked();  // the next part of a backlog, or after a failed write
        }
    }
}

// Makes one attempt if it is due, otherwise waits for it or for a wake, and returns when the next
// one is due. Takes mutex_ itself, so the caller must not hold it.
MqttPublisher::Clock::time_point MqttPublisher::connectWhenDue(Clock::time_point next_attempt) {
    auto const now = Clock::now();
    if (now < next_attempt) {
        pollfd wake{wake_fd_, POLLIN, 0};
        auto const wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_attempt - now);
        // The cast rounds down, hence the 1 added: with 0.4 ms left the time-out would be 0 and
        // the loop would spin until the attempt is due.
        if (::poll(&wake, 1, static_cast<int>(wait.count()) + 1) > 0) {
            uint64_t count = 0;
            [[maybe_unused]] auto const got = ::read(wake_fd_, &count, sizeof count);
        }
        // Unchanged, so that run looks for a stop before the attempt is made.
        return next_attempt;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // False while an attempt has no outcome yet. A CONNACK or the first failure sets it, which
        // keeps one attempt from being reported twice. It has to be cleared before the connect
        // begins.
        attempt_settled_ = false;
    }
    // Nothing else touches the client while there is no connection.
    int const result = mosquitto_reconnect_async(client_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (result != MOSQ_ERR_SUCCESS) {
            attemptFailedLocked(failureOfAttempt(result));
            log_->debug("MQTT: broker {}:{} not reachable: {}", config_.host, config_.port,
                        reasonOf(result));
        }
        auto const delay = reconnect_delay_;
        // The delays run 1, 2, 4, 4 seconds. They grow even when the call succeeds, since that
        // only begins a connection; connectedLocked resets them once the broker accepts.
        reconnect_delay_ = std::min(reconnect_delay_ * 2, kReconnectDelayMax);
        return Clock::now() + delay;
    }
}

// Waits for the socket, a wake or the deadline, then lets the library read, write and do its
// upkeep. mutex_ must be free on entry: it is taken before and after the poll, not during it.
int MqttPublisher::serviceSocket(int socket, Clock::time_point until) {
    bool want_write = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // POLLOUT is asked for only with something to write, as an idle socket is nearly always
        // writable and poll would return at once.
        want_write = mosquitto_want_write(client_);
    }
    pollfd fds[2] = {{wake_fd_, POLLIN, 0},
                     {socket, static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0}};
    auto const wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    // A negative time-out makes poll wait without end, so a deadline already past becomes 0.
    int const ready = ::poll(fds, 2, static_cast<int>(std::max<long>(0, wait)));
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
        uint64_t count = 0;
        // Resets the counter, without which the next poll would return immediately.
        [[maybe_unused]] auto const got = ::read(wake_fd_, &count, sizeof count);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // A publish from another thread may have closed the socket during the poll, and the events
    // found then belong to the old one.
    if (mosquitto_socket(client_) != socket) {
        return MOSQ_ERR_SUCCESS;
    }
    int result = MOSQ_ERR_SUCCESS;
    // Hang-ups and errors go to the read as well, which is where the library finds the connection
    // closed.
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        result = mosquitto_loop_read(client_, 1);
    }
    // Asked again because a publish during the poll, or the read just done, may have left
    // something to send. A read that closed the socket skips this, so its error is what gets
    // returned.
    if (mosquitto_socket(client_) >= 0 && mosquitto_want_write(client_)) {
        result = mosquitto_loop_write(client_, 1);
    }
    if (mosquitto_socket(client_) >= 0) {
        mosquitto_loop_misc(client_);
    }
    return result;
}

void MqttPublisher::handleEventsLocked() {
    Events events;
    {
        // Held just for the swap. The handling below calls the library, whose callbacks may take
        // events_mutex_ again and then note into the fresh events_.
        std::lock_guard<std::mutex> lock(events_mutex_);
        std::swap(events, events_);
    }
    // The CONNACK is handled first and the disconnect last, so a refusal followed by the broker's
    // close, both in one batch, settles the attempt with the refusal's reason and is not reported
    // again as a failed connection.
    if (events.connack) {
        connectedLocked(*events.connack);
    }
    // Refusals first: they need what is kept of the message until its acknowledgement.
    for (auto const& [mid, reason_code] : events.refused) {
        refusedLocked(mid, reason_code);
    }
    for (int const mid : events.acknowledged) {
        unacknowledged_.erase(mid);
    }
    for (auto const& topic : events.retained_statuses) {
        clearStaleStatusLocked(topic);
    }
    for (auto& command : events.commands) {
        commands_.push_back(std::move(command));
    }
    bool const swept = std::find(events.subscribed.begin(), events.subscribed.end(), sweep_mid_) !=
                       events.subscribed.end();
    if (sweeping_ && swept) {
        // The broker sends what it holds right after the SUBACK and before it reads the
        // UNSUBSCRIBE, so every retained status has arrived once the UNSUBACK does.
        std::string const pattern = config_.topic_prefix + "/+/status";
        if (mosquitto_unsubscribe(client_, nullptr, pattern.c_str()) != MOSQ_ERR_SUCCESS) {
            // Without an UNSUBACK to come, the goodbye would otherwise wait for the sweep until
            // its deadline.
            sweeping_ = false;
        }
    }
    if (events.unsubscribed) {
        sweeping_ = false;
    }
    // The connection closed with neither a CONNACK nor an earlier failure for this attempt. Over
    // TLS that counts as a failed handshake.
    if (events.disconnect && !connected_ && !attempt_settled_ && !stopping_) {
        attemptFailedLocked(
            config_.tls()
                ? ConnectFailure{BrokerError::TlsFailed, reasonOf(*events.disconnect)}
                : ConnectFailure{BrokerError::Unreachable, "closed before the broker answered"});
    }
    if (events.disconnect) {
        disconnectedLocked(*events.disconnect);
    } else if (connected_ && mosquitto_socket(client_) < 0) {
        // The socket is gone though no disconnect was noted.
        disconnectedLocked(MOSQ_ERR_CONN_LOST);
    }
}

void MqttPublisher::connectedLocked(int result) {
    attempt_settled_ = true;
    if (result != 0) {
        // connected_ stays false, and run tries again after the delay. Whether a user name was
        // sent is passed on to help name the reason.
        reportFailureLocked(failureOfConnack(result, !config_.username.empty()));
        return;
    }
    // Both are cleared, so the same failure is logged again if it returns after a working
    // connection.
    failure_ = ConnectFailure{};
    logged_failure_ = ConnectFailure{};
    // An ACL may have changed meanwhile: each refusal is told again.
    refused_topics_.clear();
    if (config_.tls_insecure) {
        log_->warn(
            "MQTT: connected without checking that the broker's certificate is for {} "
            "(mqtt.tls_insecure = true): anyone in between can pose as the broker",
            config_.host);
    }
    reconnect_delay_ = kReconnectDelayMin;
    connected_ = true;
    warned_disconnected_ = false;
    log_->info("MQTT: connected to {}:{}; {} positions waiting", config_.host, config_.port,
               queue_.size());
    // Nothing new is announced during a stop; sayGoodbyeLocked still sends the queue and the
    // "offline" status.
    if (stopping_) {
        return;
    }
    // Before any status: whoever sees uwbd's state may send a command at once.
    if (command_sink_) {
        int const result =
            mosquitto_subscribe(client_, nullptr, command_filter_.c_str(), kRetainedQos);
        if (result != MOSQ_ERR_SUCCESS) {
            log_->error("MQTT: cannot subscribe to {}: {}", command_filter_, reasonOf(result));
        }
    }
    // Replaces the retained "offline" that the will or the last goodbye left at the broker.
    sendLocked(serviceTopic(), messages::serviceStatusJson(true), kRetainedQos, true);
    for (auto& [topic, payload] : retained_) {
        auto const source = retained_sources_.find(topic);
        if (source != retained_sources_.end()) {
            // The payload kept may date from before the outage, so a topic with a source gets its
            // current state, which is also stored.
            payload = source->second();
        }
        sendLocked(topic, payload, kRetainedQos, true);
    }
    std::string const pattern = config_.topic_prefix + "/+/status";
    // Starts the sweep for statuses of devices no longer configured: the broker sends what it
    // retains, clearStaleStatusLocked sorts it, and the UNSUBACK ends it.
    sweeping_ = mosquitto_subscribe(client_, &sweep_mid_, pattern.c_str(), 0) == MOSQ_ERR_SUCCESS;
    // Starts with a full budget, so up to 100 waiting messages leave at once and the rest at the
    // pace of the ticks.
    replay_budget_ = kReplayBurst;
    replay_at_ = Clock::now();
    drainLocked();
}

void MqttPublisher::closedUnansweredLocked(int result) {
    if (connected_ || attempt_settled_ || stopping_) {
        return;
    }
    // Over TLS, a connection closed before any answer is a failed handshake.
    attemptFailedLocked(
        config_.tls() ? ConnectFailure{BrokerError::TlsFailed, reasonOf(result)}
                      : ConnectFailure{BrokerError::Unreachable,
                                       "closed before the broker answered: " + reasonOf(result)});
}

void MqttPublisher::attemptFailedLocked(ConnectFailure failure) {
    attempt_settled_ = true;
    // Set aside for diagnose, which opens a connection of its own and may take seconds, too long
    // to hold mutex_. Until then brokerFailure still gives the previous state.
    if (failure.error == BrokerError::TlsFailed && config_.tls()) {
        undiagnosed_ = std::move(failure);
        return;
    }
    reportFailureLocked(std::move(failure));
}

// Called with the lock held and returns with it held, but frees it in between, so the caller must
// look at shared state anew.
void MqttPublisher::diagnose(ConnectFailure failure, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    ConnectFailure found = diagnoseTlsFailure(config_, kDiagnosisLimit);
    lock.lock();
    // If the diagnosis finds nothing, the library's own reason stands.
    if (found.error != BrokerError::None) {
        failure = std::move(found);
    }
    reportFailureLocked(std::move(failure));
}

void MqttPublisher::reportFailureLocked(ConnectFailure failure) {
    failure_ = std::move(failure);
    // An unreachable broker is reported by the outage warnings.
    if (failure_.error == BrokerError::Unreachable || failure_ == logged_failure_) {
        return;
    }
    logged_failure_ = failure_;
    log_->error("MQTT: cannot connect to {}:{}: {} [broker_error={}]", config_.host, config_.port,
                describe(failure_), brokerErrorName(failure_.error));
}

void MqttPublisher::refusedLocked(int mid, int reason_code) {
    auto const message = unacknowledged_.find(mid);
    if (message == unacknowledged_.end()) {
        return;  // sent again after a reconnect, from before it: nothing is known of it
    }
    // The message was counted as published when it was sent, so a refusal adds to both counters.
    // Statuses and answers carry no counters.
    if (message->second.counters) {
        message->second.counters->dropped.fetch_add(1, std::memory_order_relaxed);
    }
    ConnectFailure failure = failureOfPuback(reason_code);
    // One warning per topic and connection, however many messages are refused.
    if (refused_topics_.count(message->second.topic) != 0) {
        return;
    }
    log_->warn("MQTT: the broker refuses the messages on {}: {} [broker_error={}]",
               message->second.topic, describe(failure), brokerErrorName(failure.error));
    refused_topics_.emplace(message->second.topic, std::move(failure));
}

void MqttPublisher::clearStaleStatusLocked(std::string const& topic) {
    std::string const head = config_.topic_prefix + "/";
    std::string const tail = "/status";
    // With the prefix "site", head and tail take 5 and 7 characters, so "site//status" (12) is
    // turned away for its empty name, and the substr below cannot wrap around.
    if (topic.size() <= head.size() + tail.size() || topic.rfind(head, 0) != 0 ||
        topic.compare(topic.size() - tail.size(), tail.size(), tail) != 0) {
        return;
    }
    std::string const name = topic.substr(head.size(), topic.size() - head.size() - tail.size());
    // Spares uwbd's own status, the configured devices and any topic this publisher keeps itself.
    if (name == "uwbd" || device_names_.count(name) != 0 || retained_.count(topic) != 0) {
        return;
    }
    log_->info("MQTT: clearing the retained status of {}, a device no longer configured", name);
    // An empty retained message makes the broker delete the one it holds.
    sendLocked(topic, "", kRetainedQos, true);
}

void MqttPublisher::disconnectedLocked(int result) {
    // A refused attempt also ends in a disconnect, but there is no connection state to undo then.
    if (!connected_) {
        return;
    }
    connected_ = false;
    sweeping_ = false;
    // What the library sends again after the reconnect is acknowledged then, or never: the
    // stop's wait must not count on it.
    unacknowledged_.clear();
    if (!stopping_) {
        // The warning below speaks for this outage, so warnIfDisconnected stays quiet.
        warned_disconnected_ = true;
        log_->warn(
            "MQTT: connection to {}:{} lost ({}); keeping up to {} positions until it is "
            "back",
            config_.host, config_.port, reasonOf(result), config_.queue_limit);
    }
}

void MqttPublisher::sayGoodbyeLocked(std::unique_lock<std::mutex>& lock) {
    // Without a connection the messages still queued are given up.
    if (!connected_) {
        mosquitto_disconnect(client_);
        return;
    }
    // Unpaced, as the time until the deadline is short and may not suffice for the backlog at its
    // usual rate.
    drainLocked(false);
    // Sent explicitly because the broker discards the will after an orderly DISCONNECT.
    sendLocked(serviceTopic(), messages::serviceStatusJson(false), kRetainedQos, true);
    // A socket closed with acknowledgements still unread is reset, and the broker may then drop
    // the DISCONNECT before it and publish the last will: so nothing may be in flight.
    awaitAcknowledgementsLocked(lock);
    // The disconnect leaves after everything queued before it; what the socket cannot take at
    // once is written as it drains, until stop()'s limit.
    mosquitto_disconnect(client_);
    for (;;) {
        handleEventsLocked();
        int const socket = mosquitto_socket(client_);
        if (socket < 0 || !connected_ || Clock::now() >= stop_until_) {
            break;
        }
        auto const until = stop_until_;
        lock.unlock();
        serviceSocket(socket, until);
        lock.lock();
    }
    // From here on publishAnswer drops answers and nothing is sent directly.
    connected_ = false;
}

void MqttPublisher::awaitAcknowledgementsLocked(std::unique_lock<std::mutex>& lock) {
    for (;;) {
        handleEventsLocked();
        int const socket = mosquitto_socket(client_);
        // A sweep still running counts too, since retained statuses on their way would also be
        // left unread in the socket.
        if (socket < 0 || !connected_ || (unacknowledged_.empty() && !sweeping_) ||
            Clock::now() >= stop_until_) {
            return;
        }
        auto const until = stop_until_;
        lock.unlock();
        serviceSocket(socket, until);
        lock.lock();
    }
}

// Sends queued messages in order while connected. Paced, it stops when the budget is used up, and
// run returns after a tick for more; unpaced, it goes on until the queue is empty.
void MqttPublisher::drainLocked(bool paced) {
    if (paced) {
        auto const now = Clock::now();
        std::chrono::duration<double> const elapsed = now - replay_at_;
        // Time passed turns into messages: 10 ms add 20, and a long pause adds no more than fills
        // the budget to 100. Fractions are kept for the next call.
        replay_budget_ = std::min(kReplayBurst, replay_budget_ + elapsed.count() * kReplayRate);
        replay_at_ = now;
    }
    while (connected_ && !queue_.empty() && (!paced || replay_budget_ >= 1)) {
        PositionMessage message = queue_.pop();
        Sent const sent = sendLocked(
            *message.topic, message.late ? markedLate(message.payload) : message.payload,
            message.qos, message.retain, message.expiry_s, std::nullopt, message.counters);
        if (sent == Sent::NotConnected) {
            // Put back at the front to keep the order, and not counted, as it is neither sent nor
            // lost.
            queue_.pushFront(std::move(message));
            return;
        }
        // A message the library refuses uses up budget as well.
        replay_budget_ -= paced ? 1 : 0;
        if (message.counters) {
            (sent == Sent::Yes ? message.counters->published : message.counters->dropped)
                .fetch_add(1, std::memory_order_relaxed);
        }
    }
}

// Hands one message to the library. Yes means it was accepted, not that the broker has it;
// NotConnected means the caller may keep it for later; Refused means it is given up.
MqttPublisher::Sent MqttPublisher::sendLocked(std::string const& topic, std::string const& payload,
                                              int qos, bool retain, int expiry_s,
                                              std::optional<std::string> const& correlation_data,
                                              std::shared_ptr<DeviceCounters> const& counters) {
    int mid = 0;
    int result = MOSQ_ERR_SUCCESS;
    // Properties exist only in MQTT 5, so a message without any takes the plain call.
    if (expiry_s > 0 || correlation_data) {
        mosquitto_property* properties = nullptr;
        if (expiry_s > 0) {
            mosquitto_property_add_int32(&properties, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL,
                                         static_cast<uint32_t>(expiry_s));
        }
        if (correlation_data) {
            // The property's length field has 16 bits, which fits data that itself arrived in such
            // a property.
            mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA,
                                          correlation_data->data(),
                                          static_cast<uint16_t>(correlation_data->size()));
        }
        result =
            mosquitto_publish_v5(client_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                 payload.data(), qos, retain, properties);
        // The library does not take over the list, so it is freed whether or not the publish
        // succeeded.
        mosquitto_property_free_all(&properties);
    } else {
        result = mosquitto_publish(client_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                   payload.data(), qos, retain);
    }
    if (result == MOSQ_ERR_SUCCESS) {
        if (qos > 0) {
            // Lets refusedLocked find the topic and counters by id. An acknowledgement cannot be
            // handled before this entry exists, because that takes mutex_, held here.
            unacknowledged_[mid] = InFlight{topic, counters};
        }
        // Left for the network thread when the socket could not take it all.
        if (mosquitto_want_write(client_)) {
            // The thread may be in a poll begun without POLLOUT; the wake makes it ask again what
            // is to be written.
            wake();
        }
        return Sent::Yes;
    }
    if (result == MOSQ_ERR_NO_CONN || result == MOSQ_ERR_CONN_LOST || result == MOSQ_ERR_ERRNO) {
        // The write found the connection broken: the message waits in the queue, and the network
        // thread, reading the closed socket, reports the loss and connects again.
        return Sent::NotConnected;
    }
    // Other failures lie in the message or the call and not in the connection, so queueing it
    // again would not help.
    log_->error("MQTT: cannot publish on {}: {}", topic, reasonOf(result));
    return Sent::Refused;
}

// The filter reaches the broker in connectedLocked, so one set during a connection is subscribed
// to at the next connect. The sink runs on the network thread.
void MqttPublisher::setCommandSink(std::string filter, CommandSink sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    command_filter_ = std::move(filter);
    command_sink_ = std::move(sink);
}

void MqttPublisher::dispatchCommands() {
    std::vector<MqttRequest> commands;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Taken out under the lock and run without it, in order of arrival, so a sink may publish
        // from within the call.
        std::swap(commands, commands_);
    }
    for (auto const& command : commands) {
        command_sink_(command);
    }
}

void MqttPublisher::publishAnswer(MqttAnswer const& answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Answers are not queued for the time after an outage as positions are.
    if (!connected_ || stopping_) {
        log_->warn("MQTT: not connected; the answer on {} is dropped", answer.topic);
        return;
    }
    // The constant serves only for its QoS of 1, as the answer is not retained. Correlation data
    // is left out before MQTT 5, which has no properties to carry it.
    sendLocked(answer.topic, answer.payload, kRetainedQos, false, 0,
               config_.protocol == 5 ? answer.correlation_data : std::nullopt);
}

void MqttPublisher::wake() {
    uint64_t const one = 1;
    // On a non-blocking eventfd this write can fail for a full counter, and then the descriptor is
    // readable anyway, so the wake is not lost.
    [[maybe_unused]] auto const put = ::write(wake_fd_, &one, sizeof one);
}

}  // namespace velmora::uwbd
