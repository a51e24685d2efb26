#pragma once

// What the capture's reader and its formatter must agree on beyond the public header: the first
// line's words and the bytes that may stand as themselves between the quotes of a text record.

#include <cstdint>
#include <string_view>

namespace velmora::portlink::detail {

// Followed by the format's version number.
inline constexpr std::string_view kMagic = "velmora-capture ";

inline bool isPrintable(uint8_t byte) {
    return byte >= 0x20 && byte <= 0x7E;
}

}  // namespace velmora::portlink::detail
