#pragma once

// A pseudo-terminal pair for port tests: the test plays the device on the master side, the port
// under test opens the slave path.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::tests {

class PtyPair {
public:
    PtyPair() {
        char name[256] = {};
        int slave = -1;
        if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
        // Raw mode on the line, so that no byte is translated on its way to the port.
        termios tio{};
        ::tcgetattr(slave, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
        // Keep the slave open so that the line does not hang up between opens of the port.
        slave_keep_ = slave;
        path_ = name;
    }
    ~PtyPair() {
        closeSlaveKeeper();
        closeMaster();
    }
    PtyPair(PtyPair const&) = delete;
    PtyPair& operator=(PtyPair const&) = delete;

    std::string const& path() const { return path_; }
    int master() const { return master_; }
    int slaveKeeper() const { return slave_keep_; }

    void send(std::string const& bytes) const { sendBytes(bytes.data(), bytes.size()); }
    void sendBytes(void const* data, std::size_t size) const {
        auto const* p = static_cast<char const*>(data);
        while (size > 0) {
            ssize_t const n = ::write(master_, p, size);
            if (n <= 0) {
                throw std::runtime_error("write to pty master failed");
            }
            p += n;
            size -= static_cast<std::size_t>(n);
        }
    }

    // Reads what the port wrote, waiting at most `limit` for `count` bytes.
    std::string receive(std::size_t count,
                        std::chrono::milliseconds limit = std::chrono::milliseconds(1000)) const {
        std::string out;
        auto const until = std::chrono::steady_clock::now() + limit;
        while (out.size() < count) {
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            pollfd pfd{master_, POLLIN, 0};
            if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            char buf[256];
            ssize_t const n = ::read(master_, buf, std::min(sizeof buf, count - out.size()));
            if (n <= 0) {
                break;
            }
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }

    void closeMaster() {
        if (master_ >= 0) {
            ::close(master_);
            master_ = -1;
        }
    }
    void closeSlaveKeeper() {
        if (slave_keep_ >= 0) {
            ::close(slave_keep_);
            slave_keep_ = -1;
        }
    }

private:
    int master_ = -1;
    int slave_keep_ = -1;
    std::string path_;
};

}  // namespace velmora::tests
