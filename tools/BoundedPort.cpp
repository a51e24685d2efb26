#include "BoundedPort.h"

namespace velmora::uwbctl {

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

std::string BoundedPort::readline(unsigned long max_length, char eol) {
    if (pastDeadline()) {
        return {};
    }
    return port_->readline(max_length, eol);
}

unsigned long BoundedPort::read(unsigned char* buffer, unsigned long length) {
    if (pastDeadline()) {
        return 0;
    }
    return port_->read(buffer, length);
}

}  // namespace velmora::uwbctl
