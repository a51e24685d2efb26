#pragma once

// The port's end of an emulator's line: the slave opened as a port opens it, read and written
// with plain system calls, so that emulator tests do not depend on the port library.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::devsim {

using namespace std::chrono_literals;

// The port side: the slave opened as a port would open it.
class SlaveEnd {
public:
    explicit SlaveEnd(std::string const& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~SlaveEnd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int fd() const { return fd_; }

    void write(std::string const& text) const {
        ASSERT_EQ(::write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // Collects `count` bytes, recording the size of each read, within `limit`.
    std::string read(std::size_t count, std::vector<std::size_t>* reads = nullptr,
                     std::chrono::milliseconds limit = 2000ms) const {
        std::string out;
        auto const until = std::chrono::steady_clock::now() + limit;
        while (out.size() < count && std::chrono::steady_clock::now() < until) {
            pollfd pfd{fd_, POLLIN, 0};
            if (::poll(&pfd, 1, 20) <= 0) {
                continue;
            }
            char buffer[256];
            ssize_t const n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0) {
                out.append(buffer, static_cast<std::size_t>(n));
                if (reads != nullptr) {
                    reads->push_back(static_cast<std::size_t>(n));
                }
            }
        }
        return out;
    }

    void write(std::vector<uint8_t> const& bytes) const {
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // One line with its line feed, or what came before `limit` ran out.
    std::string readLine(std::chrono::milliseconds limit = 2000ms) const {
        std::string out;
        auto const until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            pollfd pfd{fd_, POLLIN, 0};
            if (::poll(&pfd, 1, 20) <= 0) {
                continue;
            }
            char byte = 0;
            if (::read(fd_, &byte, 1) == 1) {
                out.push_back(byte);
                if (byte == '\n') {
                    break;
                }
            }
        }
        return out;
    }

    // Reads and drops everything that arrives within `quiet`.
    void drain(std::chrono::milliseconds quiet = 50ms) const { read(1u << 20, nullptr, quiet); }

private:
    int fd_;
};

}  // namespace velmora::devsim
