#include "BoundedPort.h"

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

bool BoundedPort::pastDeadline() {
    if (!deadline_ || std::chrono::steady_clock::now() < *deadline_) {
        return false;
    }
    exhausted_ = true;
    return true;
}

void BoundedPort::startTally() {
    frames_ = 0;
    gaps_ = 0;
    invalid_ = 0;
    bytes_read_ = 0;
    may_be_cut_ = true;
    line_pending_ = false;
}

void BoundedPort::judgeLastLine() {
    if (line_pending_ && frames_.load() == frames_before_line_ && !line_may_be_cut_) {
        ++invalid_;
    }
    line_pending_ = false;
}

void BoundedPort::keepRecent(char const* bytes, std::size_t count) {
    recent_.append(bytes, count);
    if (recent_.size() > kRecentBytes) {
        recent_.erase(0, recent_.size() - kRecentBytes);
    }
}

std::string BoundedPort::readline(unsigned long max_length, char eol) {
    judgeLastLine();
    if (pastDeadline()) {
        return {};
    }
    std::string line = port_->readline(max_length, eol);
    keepRecent(line.data(), line.size());
    if (line.empty()) {
        ++gaps_;  // an empty line that did end is counted as a gap too: it holds no frame
        may_be_cut_ = true;  // a time-out in the middle of a line drops its first part
        return line;
    }
    bytes_read_ += line.size() + 1;
    line_pending_ = true;
    line_may_be_cut_ = may_be_cut_.exchange(false);
    frames_before_line_ = frames_.load();
    return line;
}

unsigned long BoundedPort::read(unsigned char* buffer, unsigned long length) {
    if (pastDeadline()) {
        return 0;
    }
    unsigned long const got = port_->read(buffer, length);
    keepRecent(reinterpret_cast<char const*>(buffer), got);
    bytes_read_ += got;
    return got;
}

}  // namespace velmora::uwbctl
