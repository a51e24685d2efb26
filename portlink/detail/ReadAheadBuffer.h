#pragma once

// The read-ahead of a Serial port: the bytes that one system call took from the device, handed out
// to read() and readline() before the port asks the device again. Pure bookkeeping, no system
// calls and no threads: the port decides when to fill it and when to drop it.
//
// It is filled only when empty, so a fill always has the whole capacity to itself and the bytes
// keep their order without any wrapping.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace velmora::portlink {

class ReadAheadBuffer {
public:
    // How a line ends in takeLine().
    enum class LineEnd {
        EndCharacter,  // the end character came and was consumed
        LengthLimit,   // the line reached its maximum length; nothing further was consumed
        NeedMore,      // the buffer ran dry first; the bytes so far are in the line
    };

    explicit ReadAheadBuffer(std::size_t capacity) : bytes_(capacity) {}

    std::size_t size() const { return end_ - begin_; }
    bool empty() const { return begin_ == end_; }
    std::size_t capacity() const { return bytes_.size(); }
    void clear() { begin_ = end_ = 0; }

    // Fills the empty buffer with one call of `source(data, capacity)`, which returns the number
    // of bytes it stored or a negative value (as read(2) does), and returns what `source` returned.
    template <typename Source>
    auto fill(Source&& source) {
        clear();
        auto const got = source(bytes_.data(), bytes_.size());
        if (got > 0) {
            end_ = std::min(static_cast<std::size_t>(got), bytes_.size());
        }
        return got;
    }

    // Moves up to `length` bytes to `out`; returns how many.
    std::size_t take(unsigned char* out, std::size_t length) {
        std::size_t const count = std::min(length, size());
        if (count > 0) {
            std::memcpy(out, bytes_.data() + begin_, count);
            begin_ += count;
        }
        return count;
    }

    // Appends to `line` the bytes up to the end character, which is consumed and not appended,
    // stopping once `line` holds `max_length` bytes.
    LineEnd takeLine(std::string& line, std::size_t max_length, unsigned char end_character) {
        if (line.size() >= max_length) {
            return LineEnd::LengthLimit;
        }
        std::size_t const count = std::min(size(), max_length - line.size());
        unsigned char const* const from = bytes_.data() + begin_;
        auto const* const end =
            static_cast<unsigned char const*>(std::memchr(from, end_character, count));
        if (end != nullptr) {
            line.append(reinterpret_cast<char const*>(from), static_cast<std::size_t>(end - from));
            begin_ += static_cast<std::size_t>(end - from) + 1;
            return LineEnd::EndCharacter;
        }
        line.append(reinterpret_cast<char const*>(from), count);
        begin_ += count;
        return line.size() >= max_length ? LineEnd::LengthLimit : LineEnd::NeedMore;
    }

private:
    std::vector<unsigned char> bytes_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace velmora::portlink
