/*
 * Serves a local Unix stream socket: it reads JSON requests, one to a line, answers them, and
 * passes device messages on to the clients that watch. run() polls the wake-up descriptor, the
 * listening socket and the clients on one thread; bytes go through readFrom() to handle(), and
 * flush() sends what is queued. Other threads come in through post() and through the reply given
 * to runOperation(); both add lines with queue() under mutex_. Clients are removed on the server's
 * thread, or by stop() once that thread is joined, so the thread may keep using a Client after
 * letting go of the mutex.
 */
#include <uwbd/ControlServer.h>

#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>

#include <control/ControlSocket.h>
#include <control/LineBuffer.h>

namespace velmora::uwbd {

namespace {

// A watcher's queue beyond which its oldest watched messages are dropped.
constexpr std::size_t kWatchQueueBytes = 256 * 1024;
// Answers beyond this, unread: the client asks without reading and is cut off.
constexpr std::size_t kMaxQueuedBytes = 1024 * 1024;
// Clients that are closing still count until finishFlush() removes them; one more connection gets
// a "busy" line and is closed.
constexpr std::size_t kMaxClients = 64;
// The longest wait in poll(), so stop_ and the time limits of closeIdle() are looked at about four
// times a second even when no descriptor stirs.
constexpr int kPollMs = 250;
// Lines handed to one sendmsg(). flush() repeats the call for longer queues: 150 short lines go as
// 64, 64 and 22 if the socket takes them all.
constexpr std::size_t kLinesPerSend = 64;
// Watched messages wait at most this long, so that a watcher gets several frames in one send.
constexpr auto kWatchBatch = std::chrono::milliseconds(50);

std::string errorText(int error) {
    return std::strerror(error);
}

// The size is path.size() + 1 so that the terminating zero is copied too; the copy is bounded by
// sun_path.
sockaddr_un addressOf(std::string const& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), std::min(path.size() + 1, sizeof address.sun_path));
    return address;
}

// NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
sockaddr const* asSockaddr(sockaddr_un const& address) {
    return reinterpret_cast<sockaddr const*>(&address);
}

// Whether a program listens on the socket at `path`.
bool someoneListens(std::string const& path) {
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un const address = addressOf(path);
    bool const listening = ::connect(fd, asSockaddr(address), sizeof address) == 0;
    ::close(fd);
    return listening;
}

// The numeric id of a group, or nothing when the name is unknown or the lookup fails; start()
// treats both as an error. The reentrant lookup keeps its strings in `buffer`, so only the number
// may leave this function.
std::optional<unsigned> groupNamed(std::string const& name) {
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        return std::nullopt;
    }
    return found->gr_gid;
}

// Whether the user `uid` belongs to the group `gid`, as primary or supplementary group.
bool userInGroup(unsigned uid, unsigned gid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return false;
    }
    // The primary group is compared first, which spares the longer search through the group list.
    if (found->pw_gid == gid) {
        return true;
    }
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // With too little room the call returns -1 and puts the needed number in `count`. For a user
    // in 80 groups the first call fails with count 80, the list grows to 80, and the second call
    // fills it.
    if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
            return false;
        }
    }
    // Cuts the list to the entries really filled in. Of 64 zeroed entries a user in 3 groups fills
    // 3; the other 61 would otherwise read as group 0, and everyone would seem to belong to it.
    groups.resize(static_cast<std::size_t>(count));
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// The ordered JSON type keeps "type" first. dump() escapes line breaks inside the message, so the
// text stays one line of the protocol whatever it quotes.
std::string errorLine(std::string const& reason, std::string const& message) {
    return nlohmann::ordered_json{{"type", "error"}, {"reason", reason}, {"error", message}}
               .dump() +
           "\n";
}

}  // namespace

// A line waiting to be sent. A watched message is one text shared by all its watchers' queues.
struct QueuedLine {
    std::shared_ptr<std::string const> text;
    bool droppable = false;  // a watched message, dropped first when the watcher falls behind
};

// One connection. `fd`, `peer` and `lines` are used on the server's thread; the queue, its
// counters and the flags are also reached from post() and from replies, so they need mutex_.
struct ControlServer::Client {
    // Given out by counting up and not taken from the descriptor: a late reply looks its client up
    // by this id and cannot hit a newer connection that got the same descriptor number.
    int id = 0;
    int fd = -1;
    ControlPeer peer;
    control::LineBuffer lines{control::kMaxLineBytes};
    std::deque<QueuedLine> out;
    // The sum of the full sizes of the lines in `out`. The front line counts whole until its last
    // byte is sent, so front_written is not subtracted here.
    std::size_t out_bytes = 0;
    std::size_t front_written = 0;     // bytes of out.front() already sent
    std::optional<std::string> watch;  // watched device; "" for every device
    uint64_t lost = 0;                 // watched messages dropped and not yet told
    // Set from the start of an operation until its reply. It refuses a second operation meanwhile
    // and keeps closeIdle() from cutting off a client that is waiting for a slow device.
    bool operation_running = false;
    bool urgent = false;   // an answer waits in `out`: sent at once, not with the next batch
    bool closing = false;  // ends once `out` is sent, or when closing_since is a second old
    std::chrono::steady_clock::time_point closing_since;
    // The start of the idle time: set on connecting, at each request line, and again when an
    // operation's answer arrives, so the time an operation takes is not held against the client.
    std::chrono::steady_clock::time_point last_request;
};

ControlServer::ControlServer(ControlConfig config, ControlHandler& handler,
                             std::shared_ptr<spdlog::logger> log)
    : config_(std::move(config)), handler_(handler), log_(std::move(log)) {}

ControlServer::~ControlServer() {
    stop();
    if (int const fd = wake_fd_.exchange(-1); fd >= 0) {
        ::close(fd);
    }
}

// Returns true without a socket when none is configured, or when the default folder is absent.
// After a false return no thread runs; stop(), also called by the destructor, clears up the
// descriptor and the socket file made so far.
bool ControlServer::start() {
    std::string const& path = config_.socket;
    if (path.empty()) {
        log_->info("control socket: none (socket = \"\")");
        return true;
    }
    // For "/run/uwbd/control.sock" this is "/run/uwbd"; for a socket directly under the root it is
    // empty, which the check below reads as "/".
    std::string const folder = path.substr(0, path.rfind('/'));
    struct stat info {};
    // A missing folder is forgiven only for a path that was not set by hand. With a configured
    // path the code goes on, and bind() then fails with the reason logged.
    if (!config_.socket_given && ::stat(folder.empty() ? "/" : folder.c_str(), &info) != 0) {
        // The runtime folder is made by systemd; run by hand, uwbd goes on without the socket.
        log_->info("control socket: none ({} does not exist; set [control] socket)", folder);
        return true;
    }
    // Without a configured group the socket goes to the process's own effective group. group_ is
    // settled before the thread starts, and allowed() reads it later without a lock.
    if (config_.group.empty()) {
        group_ = static_cast<unsigned>(::getegid());
    } else if (auto gid = groupNamed(config_.group)) {
        group_ = *gid;
    } else {
        log_->error("control socket {}: no group named '{}'", path, config_.group);
        return false;
    }
    // lstat() looks at the entry itself, so a symbolic link at this path is seen as a link and
    // refused as no socket, not followed.
    if (::lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            log_->error("control socket {}: the path exists and is no socket; not touched", path);
            return false;
        }
        if (someoneListens(path)) {
            log_->error("control socket {}: another program (another uwbd?) serves it", path);
            return false;
        }
        ::unlink(path.c_str());  // left by a uwbd that did not stop cleanly
    }
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un const address = addressOf(path);
    // Made without access for others from the start; the mode is then set exactly.
    mode_t const mask = ::umask(0117);
    // A new socket file starts from mode 0777; with the mask 0117 that leaves 0660. The mask
    // belongs to the whole process, so it is put back right after bind().
    bool const bound =
        listen_fd_ >= 0 && ::bind(listen_fd_, asSockaddr(address), sizeof address) == 0;
    // Kept at once, because later calls may change errno before the reason is logged.
    int const bind_error = errno;
    ::umask(mask);
    if (!bound) {
        log_->error("control socket {}: {}", path, errorText(bind_error));
        return false;
    }
    // Set as soon as the file exists, so that stop() removes it even if a later step fails. While
    // it is false stop() leaves the path alone, which may then belong to another program.
    bound_ = true;
    // Passing -1 as the user leaves the owner unchanged. Both calls come before listen(), so no
    // peer can connect until mode and group are in place.
    if (::chmod(path.c_str(), 0660) != 0 ||
        ::chown(path.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(group_)) != 0) {
        log_->error("control socket {}: cannot give it to group {}: {}", path, group_,
                    errorText(errno));
        return false;
    }
    if (::listen(listen_fd_, 16) != 0) {
        log_->error("control socket {}: {}", path, errorText(errno));
        return false;
    }
    wake_fd_.store(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (wake_fd_.load() < 0) {
        log_->error("control socket {}: {}", path, errorText(errno));
        return false;
    }
    log_->info("control socket {} (group {}{})", path,
               config_.group.empty() ? "of uwbd" : config_.group,
               config_.writes ? "" : ", reading operations only");
    // Started last, when both descriptors that run() polls exist and nothing is left that can fail
    // with a false return.
    thread_ = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "uwbd-control");  // told apart in top -H
        run();
    });
    return true;
}

// May be called more than once: after the first call there is no thread to join, no client, and
// neither a listening socket nor a file to remove.
void ControlServer::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake();
    // Joined without holding mutex_, since the thread needs the mutex to see stop_ and to finish
    // its turn. After this nothing else closes clients, so the loop below may do so.
    if (thread_.joinable()) {
        thread_.join();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [id, client] : clients_) {
        ::close(client->fd);
    }
    clients_.clear();
    watching_.clear();
    watching_all_ = 0;
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
    }
    // The wake-up descriptor stays open until the server is gone: a worker may still answer.
    if (bound_) {
        ::unlink(config_.socket.c_str());
        bound_ = false;
    }
}

std::size_t ControlServer::clients() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return clients_.size();
}

void ControlServer::wake() {
    // One wake-up at a time: the frames that come while the thread is on its way are sent with it.
    int const fd = wake_fd_.load();
    if (fd >= 0 && !wake_pending_.exchange(true)) {
        uint64_t const one = 1;
        [[maybe_unused]] ssize_t const written = ::write(fd, &one, sizeof one);
    }
}

// A snapshot: the last watcher may leave right after it. post() therefore checks again under its
// own lock.
bool ControlServer::watched(std::string const& device) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return watching_all_ > 0 || watching_.count(device) > 0;
}

// Callable from any thread; it copies a pointer per watcher and does no socket work, so a slow
// client does not hold up the caller.
void ControlServer::post(std::string const& device, std::string const& message) {
    // Built before the lock is taken, to keep the allocation and the copy of the text out of the
    // locked part.
    auto const line = std::make_shared<std::string const>(message + "\n");
    // Sent with the next batch (kWatchBatch apart): one send per watcher for several frames,
    // and no wake-up of the server's thread per message.
    std::lock_guard<std::mutex> lock(mutex_);
    if (watching_all_ == 0 && watching_.count(device) == 0) {
        return;
    }
    for (auto& [id, client] : clients_) {
        if (client->watch && (client->watch->empty() || *client->watch == device)) {
            queue(*client, line, true);
        }
    }
}

void ControlServer::queue(Client& client, std::string line, bool droppable) {
    queue(client, std::make_shared<std::string const>(std::move(line)), droppable);
}

// Needs mutex_ held. The two kinds of line meet a full queue differently: a watched message pushes
// out older ones or is dropped itself, while an answer is never dropped singly but ends the
// connection at 1 MiB.
void ControlServer::queue(Client& client, std::shared_ptr<std::string const> line, bool droppable) {
    // After cutOff() the error line must stay the last one, so nothing more is accepted.
    if (client.closing) {
        return;
    }
    std::size_t const size = line->size();
    if (droppable) {
        // The oldest watched messages make room; the one being written stays whole.
        for (auto it = client.out.begin();
             client.out_bytes + size > kWatchQueueBytes && it != client.out.end();) {
            // Example: with 262000 bytes queued and a new line of 500, the limit of 262144 is
            // passed. Dropping an old message of 400 bytes leaves 261600, the sum becomes 262100,
            // and the loop stops with `lost` one higher. Answers are stepped over. A message
            // partly sent is kept, as the reader would otherwise get half a line.
            if (it->droppable && !(it == client.out.begin() && client.front_written > 0)) {
                client.out_bytes -= it->text->size();
                it = client.out.erase(it);
                ++client.lost;
            } else {
                ++it;
            }
        }
        // Reached when answers and a half-sent line alone leave no room; then the new message is
        // the one that counts as lost.
        if (client.out_bytes + size > kWatchQueueBytes) {
            ++client.lost;
            return;
        }
    } else if (client.out_bytes + size > kMaxQueuedBytes) {
        cutOff(client, "too many answers left unread");
        return;
    }
    client.out_bytes += size;
    client.out.push_back({std::move(line), droppable});
    client.urgent = client.urgent || !droppable;
}

void ControlServer::queueError(Client& client, std::string const& reason,
                               std::string const& message) {
    // Takes mutex_ itself, and the mutex is not recursive: code that already holds it must call
    // queue() with errorLine() instead.
    std::lock_guard<std::mutex> lock(mutex_);
    queue(client, errorLine(reason, message), false);
}

// Needs mutex_ held. Replaces all that waits with one error line and marks the client as closing;
// the connection ends in finishFlush() once that line is sent, or in closeIdle() after a second.
void ControlServer::cutOff(Client& client, std::string const& why) {
    log_->info("control: uid {} (pid {}): cut off: {}", client.peer.uid, client.peer.pid, why);
    client.out.clear();
    client.out_bytes = 0;
    client.front_written = 0;
    auto line = std::make_shared<std::string const>(errorLine("cut_off", why));
    client.out_bytes = line->size();
    // Put in directly and not through queue(), whose size check may be what led here.
    client.out.push_back({std::move(line), false});
    client.closing = true;
    client.closing_since = std::chrono::steady_clock::now();
}

// The cheap comparisons come first; the user database is asked only when none of them fits.
bool ControlServer::allowed(ControlPeer const& peer, unsigned gid) const {
    return peer.uid == 0 || peer.uid == static_cast<unsigned>(::geteuid()) || gid == group_ ||
           userInGroup(peer.uid, group_);
}

// Takes every waiting connection until accept4() has no more. New clients are not in the poll list
// of the current turn and are served from the next one.
void ControlServer::accept() {
    for (;;) {
        int const fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return;  // EAGAIN: all taken; anything else: tried again at the next wake-up
        }
        ucred credentials{};
        socklen_t size = sizeof credentials;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
            ::close(fd);
            continue;
        }
        ControlPeer const peer{static_cast<unsigned>(credentials.uid),
                               static_cast<int>(credentials.pid)};
        // Decided before mutex_ is taken, so that a slow user lookup does not hold up post() or
        // replies.
        if (!allowed(peer, static_cast<unsigned>(credentials.gid))) {
            log_->warn("control: uid {} (pid {}) refused: not in the socket's group", peer.uid,
                       peer.pid);
            // There is no Client and no queue yet, so the line is tried once without waiting.
            // Whether it arrives does not matter: the descriptor is closed either way.
            std::string const line = errorLine("not_allowed", "not in the control socket's group");
            [[maybe_unused]] ssize_t const sent =
                ::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (clients_.size() >= kMaxClients) {
            std::string const line = errorLine("busy", "too many clients");
            [[maybe_unused]] ssize_t const sent =
                ::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            continue;
        }
        auto client = std::make_unique<Client>();
        client->id = next_id_++;
        client->fd = fd;
        client->peer = peer;
        client->last_request = std::chrono::steady_clock::now();
        log_->debug("control: uid {} (pid {}) connected", peer.uid, peer.pid);
        clients_.emplace(client->id, std::move(client));
    }
}

// One turn: build the poll list under the lock, wait without it, accept, then read from and flush
// each client, and last apply the time limits.
void ControlServer::run() {
    std::vector<pollfd> polled;
    std::vector<int> ids;
    auto next_watch_flush = std::chrono::steady_clock::now();
    for (;;) {
        polled.clear();
        ids.clear();
        // The order is fixed: entry 0 is the wake-up descriptor, entry 1 the listening socket, and
        // client ids[i] has entry i + 2.
        polled.push_back({wake_fd_.load(), POLLIN, 0});
        polled.push_back({listen_fd_, POLLIN, 0});
        auto now = std::chrono::steady_clock::now();
        bool watchers = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) {
                return;
            }
            watchers = watching_all_ > 0 || !watching_.empty();
            for (auto& [id, client] : clients_) {
                short events = client->closing ? 0 : POLLIN;
                // Room to write is asked for only when something may go now. If it were also asked
                // for while messages wait for their batch, poll() would return at once, again and
                // again.
                if (!client->out.empty() &&
                    (client->urgent || client->closing || now >= next_watch_flush)) {
                    events = static_cast<short>(events | POLLOUT);
                }
                polled.push_back({client->fd, events, 0});
                ids.push_back(id);
            }
        }
        // While anyone watches, the thread wakes for each batch of watched messages.
        int timeout = kPollMs;
        if (watchers) {
            auto const left =
                std::chrono::duration_cast<std::chrono::milliseconds>(next_watch_flush - now);
            // The cast cuts off fractions, so 1 is added: with 49.6 ms left, 49 + 1 waits 50 ms
            // and the batch is due on waking. A time already past gives 1 ms.
            timeout = static_cast<int>(std::clamp<int64_t>(left.count() + 1, 1, kPollMs));
        }
        // After an interruption by a signal the turn simply goes on; the timed work below is still
        // done.
        if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) {
            log_->error("control socket: {}", errorText(errno));
            return;
        }
        if ((polled[0].revents & POLLIN) != 0) {
            wake_pending_.store(false);
            uint64_t count = 0;
            [[maybe_unused]] ssize_t const taken = ::read(wake_fd_.load(), &count, sizeof count);
        }
        if ((polled[1].revents & POLLIN) != 0) {
            accept();
        }
        now = std::chrono::steady_clock::now();
        bool const watch_due = now >= next_watch_flush;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            Client* client = nullptr;
            bool closing = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Looked up by id, as the list was built before the wait. The pointer stays good
                // after the unlock, because flush() on this very thread is what removes clients.
                auto const found = clients_.find(ids[i]);
                client = found == clients_.end() ? nullptr : found->second.get();
                closing = client != nullptr && client->closing;
            }
            if (client == nullptr) {
                continue;
            }
            short const events = polled[i + 2].revents;
            // A hang-up or an error is also answered with a read, which then reports the end. A
            // closing client is not read, so it cannot start new requests.
            if ((events & (POLLIN | POLLHUP | POLLERR)) != 0 && !closing) {
                readFrom(*client);
            }
            // Called for every client whatever poll() reported, so an answer queued by readFrom()
            // goes out in the same turn.
            flush(*client, watch_due);
        }
        if (watch_due) {
            next_watch_flush = now + kWatchBatch;
        }
        closeIdle(now);
    }
}

// One read of at most 8 KiB a turn, so a client that sends without pause cannot keep the others
// from being served.
void ControlServer::readFrom(Client& client) {
    char buffer[8192];
    ssize_t const n = ::recv(client.fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    // The end of the client's sending side ends the whole connection and drops what is unsent; a
    // client must keep it open until it has its answers.
    if (n <= 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        client.out.clear();
        client.out_bytes = 0;
        client.closing = true;  // gone: nothing more to send
        return;
    }
    client.lines.append(buffer, static_cast<std::size_t>(n));
    // One read may hold several requests, or part of one; whole lines are handled in order and a
    // rest stays in `lines` for the next read.
    while (auto line = client.lines.next()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            client.last_request = std::chrono::steady_clock::now();
        }
        handle(client, *line);
        std::lock_guard<std::mutex> lock(mutex_);
        // handle() may have cut the client off for unread answers; its further requests are then
        // not run.
        if (client.closing) {
            return;
        }
    }
    if (client.lines.overlong()) {
        std::lock_guard<std::mutex> lock(mutex_);
        cutOff(client,
               "a request line longer than " + std::to_string(control::kMaxLineBytes) + " bytes");
    }
}

void ControlServer::handle(Client& client, std::string const& line) {
    // With exceptions switched off, bad JSON gives a discarded value, which is no object, so the
    // same check catches it.
    auto const request = nlohmann::json::parse(line, nullptr, false);
    if (!request.is_object()) {
        queueError(client, "bad_request", "a request is one JSON object on one line");
        return;
    }
    auto const kind = request.find("request");
    if (kind == request.end() || !kind->is_string()) {
        queueError(client, "bad_request",
                   "the request names no \"request\": list, watch or operation");
        return;
    }
    std::string const name = kind->get<std::string>();
    auto const device_field = request.find("device");
    if (device_field != request.end() && !device_field->is_string() && !device_field->is_null()) {
        queueError(client, "bad_request", "\"device\" must be a device's name");
        return;
    }
    // A "device" that is absent or null counts as no name; for `watch` that means every device.
    std::string const device = device_field != request.end() && device_field->is_string()
                                   ? device_field->get<std::string>()
                                   : "";
    if (name == "list") {
        log_->info("control: uid {} (pid {}): list", client.peer.uid, client.peer.pid);
        nlohmann::ordered_json answer{{"type", "devices"}, {"devices", handler_.listDevices()}};
        if (auto broker = handler_.broker(); !broker.is_null()) {
            answer["broker"] = std::move(broker);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        queue(client, answer.dump() + "\n", false);
        return;
    }
    if (name == "watch") {
        log_->info("control: uid {} (pid {}): watch {}", client.peer.uid, client.peer.pid,
                   device.empty() ? "every device" : device);
        // The handler is called without mutex_, so it is free to use watched() or post()
        // meanwhile. An unknown name is found out here, before any watch is counted.
        auto const statuses = handler_.statuses(device);
        if (!device.empty() && statuses.empty()) {
            queueError(client, "unknown_device", "no device named '" + device + "'");
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // A connection has one watch for its lifetime. A second one would overwrite the name by
        // which finishFlush() takes the count back.
        if (client.watch) {
            queue(client, errorLine("bad_request", "this connection watches already"), false);
            return;
        }
        client.watch = device;
        if (device.empty()) {
            ++watching_all_;
        } else {
            ++watching_[device];
        }
        nlohmann::ordered_json answer{{"type", "watching"}};
        answer["device"] =
            device.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(device);
        // Queued before the statuses, so the client learns that it is watching first. Being an
        // answer it also makes the queue urgent, and the statuses leave with it without waiting
        // for a batch.
        queue(client, answer.dump() + "\n", false);
        for (auto const& status : statuses) {
            queue(client, status.dump() + "\n", true);
        }
        return;
    }
    if (name == "operation") {
        handleOperation(client, request);
        return;
    }
    queueError(client, "bad_request",
               "unknown request '" + name + "' (known: list, watch, operation)");
}

// Checks run from the form of the request to the operation's name, to whether writing is allowed,
// to whether the client is busy; the handler is reached when all pass.
void ControlServer::handleOperation(Client& client, nlohmann::json const& request) {
    auto const device = request.value("device", nlohmann::json()).is_string()
                            ? request["device"].get<std::string>()
                            : std::string();
    auto const operation = request.find("operation");
    auto const args = request.find("args");
    if (device.empty() || operation == request.end() || !operation->is_string()) {
        queueError(client, "bad_request",
                   "an operation request needs \"device\" and \"operation\" (text)");
        return;
    }
    if (args != request.end() && !args->is_object()) {
        queueError(client, "bad_request", "\"args\" must be a JSON object");
        return;
    }
    std::string const name = operation->get<std::string>();
    log_->info("control: uid {} (pid {}): operation {} on {}", client.peer.uid, client.peer.pid,
               name, device);
    auto const* info = operations::findOperation(name);
    if (info == nullptr) {
        queueError(client, "bad_request", "unknown operation '" + name + "'");
        return;
    }
    if (info->writes && !config_.writes) {
        queueError(client, "not_allowed",
                   "operations that change a device are switched off ([control] writes = false)");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (client.operation_running) {
            queue(client,
                  errorLine("busy", "one operation at a time on a connection; wait for its answer"),
                  false);
            return;
        }
        // Set before the handler is called, because the reply may come before runOperation()
        // returns; set afterwards, it could stay true with no answer left to clear it.
        client.operation_running = true;
    }
    operations::Operation op{name, args != request.end() ? *args : nlohmann::json::object()};
    int const id = client.id;
    // Called with mutex_ free, as the handler may reply at once on this thread and the reply locks
    // it. The reply holds the id and not the Client, which may be gone by then; the answer is
    // dropped if the id is no longer found.
    handler_.runOperation(
        device, std::move(op), client.peer, [this, id](nlohmann::ordered_json const& answer) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                auto const found = clients_.find(id);
                if (found != clients_.end()) {
                    found->second->operation_running = false;
                    found->second->last_request = std::chrono::steady_clock::now();
                    queue(*found->second, answer.dump() + "\n", false);
                }
            }
            // The answer came from outside the poll loop, so the thread is woken to send it and
            // need not wait for its timeout.
            wake();
        });
}

void ControlServer::flush(Client& client, bool watch_due) {
    // Held across sendmsg() as well: the iovecs point into the queued lines, which post() might
    // otherwise drop. MSG_DONTWAIT keeps that time short.
    std::unique_lock<std::mutex> lock(mutex_);
    if (!client.out.empty() && !client.urgent && !client.closing && !watch_due) {
        return;  // watched messages only: they wait for the batch
    }
    while (!client.out.empty()) {
        // Every line waiting goes out in one call.
        std::array<iovec, kLinesPerSend> lines{};
        std::size_t count = 0;
        for (auto it = client.out.begin(); it != client.out.end() && count < lines.size();
             ++it, ++count) {
            // The first line may be partly sent already; with 30 of its 100 bytes gone, the call
            // starts at byte 30 and offers 70.
            std::size_t const skip = count == 0 ? client.front_written : 0;
            lines[count].iov_base = const_cast<char*>(it->text->data() + skip);  // NOLINT: iovec
            lines[count].iov_len = it->text->size() - skip;
        }
        msghdr message{};
        message.msg_iov = lines.data();
        message.msg_iovlen = count;
        ssize_t const n = ::sendmsg(client.fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        // The socket is full: the rest stays queued, and front_written marks where to go on.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            return;
        }
        if (n <= 0) {
            client.out.clear();
            client.out_bytes = 0;
            client.closing = true;
            break;
        }
        consumeSent(client, static_cast<std::size_t>(n));
    }
    finishFlush(client);
}

// Example: lines of 100 and 50 bytes, 30 of the first already sent, and 90 taken now. The first
// needs 70 and is removed, 20 remain, and the second stays in front with front_written 20.
void ControlServer::consumeSent(Client& client, std::size_t sent) {
    while (sent > 0 && !client.out.empty()) {
        std::string const& line = *client.out.front().text;
        std::size_t const left = line.size() - client.front_written;
        if (sent < left) {
            client.front_written += sent;
            return;
        }
        sent -= left;
        client.out_bytes -= line.size();
        client.front_written = 0;
        client.out.pop_front();
    }
    // Cleared only with an empty queue, since an answer may still stand behind watched messages.
    if (client.out.empty()) {
        client.urgent = false;
    }
}

void ControlServer::finishFlush(Client& client) {
    // Waits for an empty queue, so the notice comes after the messages that did get through. It is
    // not marked urgent and goes with the next batch.
    if (client.out.empty() && client.lost > 0 && !client.closing) {
        // Told once the watcher reads again: how many of its messages it missed.
        auto notice = std::make_shared<std::string const>(
            nlohmann::ordered_json{{"type", "lost_messages"}, {"count", client.lost}}.dump() +
            "\n");
        client.lost = 0;
        client.out_bytes += notice->size();
        client.out.push_back({std::move(notice), false});
    }
    if (client.closing && client.out.empty()) {
        // Takes back what the watch request counted. An entry that falls to zero is erased,
        // because run() takes a non-empty watching_ to mean that someone watches.
        if (client.watch) {
            if (client.watch->empty()) {
                --watching_all_;
            } else if (--watching_[*client.watch] == 0) {
                watching_.erase(*client.watch);
            }
        }
        ::close(client.fd);
        log_->debug("control: uid {} (pid {}) disconnected", client.peer.uid, client.peer.pid);
        clients_.erase(client.id);  // `client` is gone from here on
    }
}

void ControlServer::closeIdle(std::chrono::steady_clock::time_point now) {
    // The limit applies to clients that neither watch nor wait for an operation; a watcher may
    // stay silent for good.
    auto const limit = std::chrono::seconds(config_.request_timeout_s);
    std::vector<Client*> idle;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [id, client] : clients_) {
            if (client->closing && now - client->closing_since > std::chrono::seconds(1)) {
                // It does not read its last line: closed without it.
                client->out.clear();
                client->out_bytes = 0;
                client->front_written = 0;
                idle.push_back(client.get());
            } else if (!client->watch && !client->operation_running && !client->closing &&
                       now - client->last_request > limit) {
                cutOff(*client,
                       "no request for " + std::to_string(config_.request_timeout_s) + " s");
                idle.push_back(client.get());
            }
        }
    }
    // Done after the lock is released, as flush() takes it again. Each client is in the list once,
    // so removing one leaves the other pointers valid. A client just cut off gets its error line
    // tried at once here.
    for (Client* client : idle) {
        flush(*client, true);
    }
}

}  // namespace velmora::uwbd
