/*
 * Cuts lines off the front of the pending bytes; a finished line that next() withholds is one that
 * overlong() reports.
 */
#include <control/LineBuffer.h>

namespace velmora::control {

std::optional<std::string> LineBuffer::next() {
    std::size_t const end = pending_.find('\n');
    // The limit counts a '\r', which is dropped only later.
    if (end == std::string::npos || end > max_line_) {
        return std::nullopt;
    }
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

bool LineBuffer::overlong() const {
    std::size_t const end = pending_.find('\n');
    return (end == std::string::npos ? pending_.size() : end) > max_line_;
}

}  // namespace velmora::control
