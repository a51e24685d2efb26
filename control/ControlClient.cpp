/*
 * Connects to a Unix stream socket and exchanges JSON objects on it, one to a line. The
 * constructor either leaves a connected socket or throws, so send() and receive() can rely on fd_.
 * One read may bring part of a line or several lines; the rest stays in lines_ for the next
 * receive(). A caller that polls fd() itself should therefore call receive() until it returns
 * nothing, as whole lines may be waiting while the socket is silent.
 */
#include <control/ControlClient.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <control/ControlSocket.h>

namespace velmora::control {

namespace {

// Answers are never near this; watched messages come one to a line.
constexpr std::size_t kMaxAnswerBytes = 4 * 1024 * 1024;

std::string unreachable(std::string const& path, int error) {
    std::string const head = "cannot reach uwbd at " + path + ": ";
    switch (error) {
        case ENOENT:
            return head + "no socket there (is uwbd running, and is this its [control] socket?)";
        case ECONNREFUSED:
            return head + "nobody listens there (uwbd is not running)";
        case EACCES:
        case EPERM:
            return head + "not allowed (only the members of the socket's group may use it)";
        default:
            return head + std::strerror(error);
    }
}

}  // namespace

ControlClient::ControlClient(std::string path) : path_(std::move(path)), lines_(kMaxAnswerBytes) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its final zero byte: with Linux's 108-byte sun_path, 107 characters
    // at most.
    if (path_.empty() || path_.size() >= sizeof address.sun_path) {
        throw ControlError("cannot reach uwbd at '" + path_ + "': not a socket path");
    }
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        throw ControlError(unreachable(path_, errno));
    }
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    if (::connect(fd_, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0) {
        // Saved first, since close() may change errno. The socket is closed here because the
        // destructor does not run when the constructor throws.
        int const error = errno;
        ::close(fd_);
        fd_ = -1;
        throw ControlError(unreachable(path_, error));
    }
}

ControlClient::~ControlClient() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void ControlClient::send(nlohmann::ordered_json const& request) {
    std::string const line = request.dump() + "\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
        // A stream socket may take only part of the line, hence the loop. MSG_NOSIGNAL turns a
        // closed peer into an error here instead of a SIGPIPE that would end the program.
        ssize_t const n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw ControlError("uwbd at " + path_ + " closed the connection");
        }
        sent += static_cast<std::size_t>(n);
    }
}

std::optional<nlohmann::ordered_json> ControlClient::receive(std::chrono::milliseconds wait) {
    auto const until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (auto line = lines_.next()) {
            // Without exceptions, a line that does not parse becomes a discarded value, which is
            // no object either, so one check covers both cases.
            auto value = nlohmann::ordered_json::parse(*line, nullptr, false);
            if (!value.is_object()) {
                throw ControlError("uwbd at " + path_ + " sent a line that is no JSON object");
            }
            return value;
        }
        // next() also returns nothing for an overlong line; without this check the loop would go
        // on reading and the buffer would go on growing.
        if (lines_.overlong()) {
            throw ControlError("uwbd at " + path_ + " sent a line too long to take");
        }
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        // Comes after the buffer is looked at: a wait of 0 still returns a line already held, but
        // reads nothing from the socket.
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd ready{fd_, POLLIN, 0};
        int const polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            continue;  // the time is checked above
        }
        char buffer[16384];
        ssize_t const n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            throw ControlError("uwbd at " + path_ + " closed the connection");
        }
        lines_.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace velmora::control
