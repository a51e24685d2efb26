#pragma once

// How fast an emulated device's output reaches the port: the arithmetic of a serial line, apart
// from the serving thread so that it can be tested alone.
//
// A byte on the line takes 10 bit times (start bit, 8 data bits, stop bit). With chunked pacing the
// bytes reach the port in chunks of up to 16, each once its own line time has passed, as a USB
// serial adapter hands them over; with byte-by-byte pacing each byte arrives after its own line
// time; without pacing everything is written at once.
//
// Pure values, no failures, safe to copy between threads.

#include <chrono>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>

namespace velmora::devsim {

struct LinePacing {
    enum class Mode { None, Chunked, ByteByByte };

    static constexpr std::size_t kChunkBytes = 16;
    static constexpr unsigned kBitsPerByte = 10;

    Mode mode = Mode::None;
    unsigned baud = 115200;

    // Bytes that reach the port together.
    std::size_t chunkLimit() const {
        switch (mode) {
            case Mode::Chunked:
                return kChunkBytes;
            case Mode::ByteByByte:
                return 1;
            case Mode::None:
                break;
        }
        return std::numeric_limits<std::size_t>::max();
    }

    // Time that `bytes` bytes spend on the line; zero without pacing (or with a baud rate of 0).
    std::chrono::nanoseconds lineTime(std::size_t bytes) const {
        if (mode == Mode::None || baud == 0) {
            return std::chrono::nanoseconds(0);
        }
        auto const bits = static_cast<unsigned long long>(bytes) * kBitsPerByte;
        return std::chrono::nanoseconds(bits * 1000000000ULL / baud);
    }
};

// "none", "chunked" or "byte" as a mode; nothing for any other text.
inline std::optional<LinePacing::Mode> parsePacingMode(std::string const& text) {
    if (text == "none") {
        return LinePacing::Mode::None;
    }
    if (text == "chunked") {
        return LinePacing::Mode::Chunked;
    }
    if (text == "byte") {
        return LinePacing::Mode::ByteByByte;
    }
    return std::nullopt;
}

}  // namespace velmora::devsim
