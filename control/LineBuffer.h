#pragma once

// LineBuffer: bytes read from a stream socket, cut into lines ('\n', a '\r' before it dropped),
// each at most a limit long. A line that grows past the limit is not kept: the buffer reports
// it, and the connection is to be ended (nothing after it can be trusted to start a line).
//
// Threads: one at a time.

#include <cstddef>
#include <optional>
#include <string>

namespace velmora::control {

class LineBuffer {
public:
    explicit LineBuffer(std::size_t max_line) : max_line_(max_line) {}

    void append(char const* data, std::size_t size) { pending_.append(data, size); }
    // The next whole line, without its end.
    std::optional<std::string> next();
    // The first pending line is longer than a line may be (whether or not its end came).
    bool overlong() const;
    bool empty() const { return pending_.empty(); }

private:
    std::size_t max_line_;
    std::string pending_;
};

}  // namespace velmora::control
