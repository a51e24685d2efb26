#pragma once

// Text as another system would have written it: every line feed preceded by a carriage return.

#include <string>

namespace velmora::tests {

inline std::string withCrLf(std::string const& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

}  // namespace velmora::tests
