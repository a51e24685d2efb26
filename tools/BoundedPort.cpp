/*
 * Passes reads on to the port below until a deadline, after which they come back empty at once,
 * and keeps the tail of what was read.
 */
#include <tools/BoundedPort.h>

namespace velmora::uwbctl {

namespace {
constexpr std::size_t kRecentBytes = 64;
}

void BoundedPort::bound(std::optional<std::chrono::steady_clock::duration> limit) {
    deadline_.reset();
    if (limit) {
        deadline_ = std::chrono::steady_clock::now() + *limit;
    }
}

// Asked before a read starts, so one already under way at the deadline still finishes.
bool BoundedPort::pastDeadline() {
    if (!deadline_ || std::chrono::steady_clock::now() < *deadline_) {
        return false;
    }
    exhausted_ = true;
    return true;
}

void BoundedPort::keepRecent(char const* bytes, std::size_t count) {
    recent_.append(bytes, count);
    // Trims from the front: 60 bytes held plus 10 new make 70, so the oldest 6 go.
    if (recent_.size() > kRecentBytes) {
        recent_.erase(0, recent_.size() - kRecentBytes);
    }
}

std::string BoundedPort::readline(unsigned long max_length, char eol) {
    if (pastDeadline()) {
        return {};
    }
    std::string line = port_->readline(max_length, eol);
    keepRecent(line.data(), line.size());
    return line;
}

unsigned long BoundedPort::read(unsigned char* buffer, unsigned long length) {
    if (pastDeadline()) {
        return 0;
    }
    unsigned long const got = port_->read(buffer, length);
    keepRecent(reinterpret_cast<char const*>(buffer), got);
    return got;
}

}  // namespace velmora::uwbctl
