#pragma once

// A hand-played device on a pseudo-terminal for the fault tests: it answers what the port writes
// through `reply` and, when given `noise`, keeps sending it every few milliseconds. The master side
// is non-blocking, so a tool that stops reading never blocks the test.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include <tests/support/PtyPair.h>

namespace velmora::tests {

class ScriptedLine {
public:
    using Reply = std::function<std::string(std::string const& received)>;

    explicit ScriptedLine(Reply reply = {}, std::string noise = {})
        : reply_(std::move(reply)), noise_(std::move(noise)) {
        ::fcntl(pty_.master(), F_SETFL, ::fcntl(pty_.master(), F_GETFL) | O_NONBLOCK);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedLine() {
        stop_ = true;
        thread_.join();
    }
    ScriptedLine(ScriptedLine const&) = delete;
    ScriptedLine& operator=(ScriptedLine const&) = delete;

    std::string const& path() const { return pty_.path(); }

private:
    void serve() {
        while (!stop_) {
            pollfd pfd{pty_.master(), POLLIN, 0};
            if (::poll(&pfd, 1, 5) > 0 && (pfd.revents & POLLIN) != 0) {
                char buffer[256];
                ssize_t const n = ::read(pty_.master(), buffer, sizeof buffer);
                if (n > 0 && reply_) {
                    put(reply_(std::string(buffer, static_cast<std::size_t>(n))));
                }
            }
            if (!noise_.empty()) {
                put(noise_);
            }
        }
    }

    void put(std::string const& bytes) {
        if (!bytes.empty()) {
            [[maybe_unused]] ssize_t const n = ::write(pty_.master(), bytes.data(), bytes.size());
        }
    }

    PtyPair pty_;
    Reply reply_;
    std::string noise_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace velmora::tests
