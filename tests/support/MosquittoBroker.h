#pragma once

// A real Mosquitto broker for the tests: started on 127.0.0.1 at a free port with a configuration
// file of its own (anonymous clients, no persistence, no log, no delayed sending), stopped or
// killed on request and started again on the same port. Every wait is bounded.
//
// A test may give the listener settings of its own (TLS files, a password file); the broker
// then also has a second, plain listener for anonymous test clients at plainPort().
//
// MOSQUITTO_BROKER_PATH names the broker program (set by the build).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <tests/support/TempDir.h>

namespace velmora::tests {

class MosquittoBroker {
public:
    MosquittoBroker() : port_(freePort()), plain_port_(port_) {
        config_ = dir_.path() + "/mosquitto.conf";
        std::ofstream(config_) << "listener " << port_ << " 127.0.0.1\n"
                               << "allow_anonymous true\n"
                               << "persistence false\n"
                               << "set_tcp_nodelay true\n"
                               << "log_dest none\n";
        start();
    }
    explicit MosquittoBroker(std::string const& listener_settings)
        : port_(freePort()), plain_port_(freePort()) {
        while (plain_port_ == port_) {
            plain_port_ = freePort();
        }
        config_ = dir_.path() + "/mosquitto.conf";
        std::ofstream(config_) << "per_listener_settings true\n"
                               << "persistence false\n"
                               << "set_tcp_nodelay true\n"
                               << "log_dest none\n"
                               << "listener " << port_ << " 127.0.0.1\n"
                               << listener_settings << "\n"
                               << "listener " << plain_port_ << " 127.0.0.1\n"
                               << "allow_anonymous true\n";
        start();
    }
    ~MosquittoBroker() { stop(SIGTERM); }

    MosquittoBroker(MosquittoBroker const&) = delete;
    MosquittoBroker& operator=(MosquittoBroker const&) = delete;

    int port() const { return port_; }
    // The anonymous plain listener (the same as port() without listener settings).
    int plainPort() const { return plain_port_; }

    // Starts the broker and waits until it takes connections.
    void start() {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string const program = MOSQUITTO_BROKER_PATH;
        std::string flag = "-c";
        char* args[] = {const_cast<char*>(program.c_str()), flag.data(), config_.data(), nullptr};
        int const failed = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, args, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) {
            throw std::runtime_error("cannot start " + program);
        }
        auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!accepting(port_) || !accepting(plain_port_)) {
            if (std::chrono::steady_clock::now() > until) {
                throw std::runtime_error("the broker did not start listening");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // SIGTERM: a clean stop; SIGKILL: the broker dies at once.
    void stop(int signal_number) {
        if (pid_ <= 0) {
            return;
        }
        ::kill(pid_, signal_number);
        auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid_ = -1;
    }

private:
    static sockaddr_in loopback(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    static int freePort() {
        int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(fd);
            throw std::runtime_error("no free port");
        }
        ::close(fd);
        return ntohs(address.sin_port);
    }

    static bool accepting(int port) {
        int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(port);
        bool const ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    }

    TempDir dir_;
    int port_;
    int plain_port_;
    std::string config_;
    pid_t pid_ = -1;
};

}  // namespace velmora::tests
