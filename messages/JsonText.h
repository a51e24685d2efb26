#pragma once

// A JSON text put together piece by piece: literal text and numbers, with nothing parsed at run
// time, in a string sized at the start for what goes in (and grown should it not be). Builds every
// position of every tracker, so it avoids a document model and its allocations.
//
// No failures. Threads: one builder per thread.

#include <charconv>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace velmora::messages {

// `text` as a JSON string literal, quotes included; control characters escaped.
std::string jsonString(std::string_view text);

class JsonText {
public:
    explicit JsonText(std::size_t room) : text_(room, '\0') {}

    template <std::size_t N>
    JsonText& text(char const (&literal)[N]) {
        return put(literal, N - 1);
    }
    JsonText& text(std::string_view piece) { return put(piece.data(), piece.size()); }
    template <typename Integer>
    JsonText& number(Integer value) {
        fmt::format_int const digits(value);
        return put(digits.data(), digits.size());
    }
    JsonText& boolean(bool value) { return value ? text("true") : text("false"); }
    // Lower-case hex digits without leading zeros.
    JsonText& hex(unsigned value) {
        char digits[2 * sizeof value];
        char const* const end = std::to_chars(std::begin(digits), std::end(digits), value, 16).ptr;
        return put(digits, static_cast<std::size_t>(end - digits));
    }
    std::string take() {
        text_.resize(used_);
        return std::move(text_);
    }

private:
    JsonText& put(char const* data, std::size_t size) {
        if (text_.size() - used_ < size) {
            text_.resize(2 * text_.size() + size);
        }
        std::memcpy(text_.data() + used_, data, size);
        used_ += size;
        return *this;
    }

    std::string text_;
    std::size_t used_ = 0;
};

}  // namespace velmora::messages
