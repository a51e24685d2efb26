#pragma once

// A stand-in for uwbd's control socket that answers every connection's first line with the same
// lines, whatever they say, and keeps the connection open: for what a client does with answers
// that uwbd would never send.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace velmora::tests {

class ScriptedControlSocket {
public:
    ScriptedControlSocket(std::string path, std::vector<std::string> lines)
        : path_(std::move(path)), lines_(std::move(lines)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
        bool const bound =
            ::bind(listener_, reinterpret_cast<sockaddr const*>(&address), sizeof address) == 0 &&
            ::listen(listener_, 8) == 0;
        if (bound) {
            thread_ = std::thread([this] { serve(); });
        }
    }
    ~ScriptedControlSocket() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        for (int client : clients_) {
            ::close(client);
        }
        ::close(listener_);
        ::unlink(path_.c_str());
    }
    ScriptedControlSocket(ScriptedControlSocket const&) = delete;
    ScriptedControlSocket& operator=(ScriptedControlSocket const&) = delete;

private:
    void serve() {
        while (!stop_) {
            pollfd ready{listener_, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0) {
                continue;
            }
            int const client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            clients_.push_back(client);
            // The request's line first, then the script.
            char byte = 0;
            pollfd incoming{client, POLLIN, 0};
            while (byte != '\n' && ::poll(&incoming, 1, 1000) > 0 &&
                   ::read(client, &byte, 1) == 1) {
            }
            for (auto const& line : lines_) {
                std::string const sent = line + "\n";
                if (::send(client, sent.data(), sent.size(), MSG_NOSIGNAL) < 0) {
                    break;
                }
            }
        }
    }

    std::string path_;
    std::vector<std::string> lines_;
    int listener_ = -1;
    std::vector<int> clients_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace velmora::tests
