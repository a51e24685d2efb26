#pragma once

// ControlClient: a connection to uwbd's control socket, for uwbctl and the console: requests out,
// one JSON object per line, and the answers and watched messages in.
//
// Failures: the constructor throws ControlError with one sentence for people when uwbd cannot be
// reached (no socket there: uwbd not running or configured elsewhere; not allowed: not in the
// socket's group). receive() throws ControlError when uwbd ends the connection or sends a line
// that is no JSON object; it returns nothing when `wait` passed without a whole line.
// Threads: one at a time.

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include <control/LineBuffer.h>
#include <nlohmann/json.hpp>

namespace velmora::control {

class ControlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ControlClient {
public:
    explicit ControlClient(std::string path);
    ~ControlClient();

    ControlClient(ControlClient const&) = delete;
    ControlClient& operator=(ControlClient const&) = delete;

    void send(nlohmann::ordered_json const& request);
    std::optional<nlohmann::ordered_json> receive(std::chrono::milliseconds wait);
    // The socket, for a caller that waits on several things at once.
    int fd() const { return fd_; }
    std::string const& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
    LineBuffer lines_;
};

}  // namespace velmora::control
