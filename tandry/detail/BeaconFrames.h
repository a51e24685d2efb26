#pragma once

// Wire format of the master beacon: command frames, the 4-byte acknowledgement, and the position
// reports (6-byte binary frames and "FM\t" text lines). Pure functions on bytes and text, so that
// every frame can be checked without a port.
//
// Command frame:   00 | code | payload (0-5 bytes, big-endian numbers) | CRC-8 of all before
// Acknowledgement: 00 | code >> 4 | 00 | CRC-8 of the three before
// Position frame:  46 4D | distance mm (u16 big-endian) | angle degrees (s8) | CRC-8 of the five
// Position line:   F M TAB distance-mm TAB angle-degrees LF (numbers in std::stof syntax)

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <crc/crc8.h>

namespace velmora::tandry {

enum class BeaconCommandCode : uint8_t {
    Test = 0x00,        // device-information request, no acknowledgement
    Printout = 0x11,    // output mode: 01 text, 02 binary
    Span = 0x22,        // span between the beacons, 0 = auto-calibration
    Swap = 0x31,        // beacon order: 01 swapped, 00 normal
    Parameters = 0x52,  // followed by a ParameterItem and its value
    Rs485Line = 0x55,   // followed by 02, the 24-bit baud rate and the parity code
};

enum class ParameterItem : uint8_t {
    EmaWindow = 0x01,
    Rs485SlaveId = 0x03,
};

constexpr uint8_t kRs485LineItem = 0x02;
constexpr std::size_t kAckLength = 4;
constexpr std::size_t kPositionFrameLength = 6;
constexpr uint8_t kPositionHeader[2] = {0x46, 0x4D};  // "FM"
constexpr std::size_t kPositionLineLimit = 20;
constexpr std::size_t kInfoLineLimit = 120;
constexpr char kLineEnd = '\n';

// 00, code, payload, CRC-8.
template <std::size_t N>
constexpr std::array<uint8_t, N + 3> buildCommand(BeaconCommandCode code,
                                                  std::array<uint8_t, N> const& payload) {
    std::array<uint8_t, N + 3> frame{};
    frame[0] = 0x00;
    frame[1] = static_cast<uint8_t>(code);
    for (std::size_t i = 0; i < N; ++i) {
        frame[2 + i] = payload[i];
    }
    frame[N + 2] = crc::crc8(frame.data(), N + 2);
    return frame;
}

constexpr std::array<uint8_t, 5> buildSpanCommand(uint16_t span) {
    return buildCommand<2>(BeaconCommandCode::Span,
                           {static_cast<uint8_t>(span >> 8), static_cast<uint8_t>(span & 0xFF)});
}

// Bits 31-24 of the baud rate do not fit the 24-bit field and are dropped.
constexpr std::array<uint8_t, 8> buildRs485LineCommand(uint32_t baudrate, uint8_t parity_code) {
    return buildCommand<5>(BeaconCommandCode::Rs485Line,
                           {kRs485LineItem, static_cast<uint8_t>((baudrate >> 16) & 0xFF),
                            static_cast<uint8_t>((baudrate >> 8) & 0xFF),
                            static_cast<uint8_t>(baudrate & 0xFF), parity_code});
}

constexpr std::array<uint8_t, 5> buildParameterCommand(ParameterItem item, uint8_t value) {
    return buildCommand<2>(BeaconCommandCode::Parameters, {static_cast<uint8_t>(item), value});
}

constexpr std::array<uint8_t, 4> buildSwapCommand(bool swap) {
    return buildCommand<1>(BeaconCommandCode::Swap, {static_cast<uint8_t>(swap ? 1 : 0)});
}

// The acknowledgement the beacon gives for `command` (a frame of at least two bytes).
constexpr std::array<uint8_t, kAckLength> expectedAck(uint8_t const* command) {
    std::array<uint8_t, kAckLength> ack{command[0], static_cast<uint8_t>(command[1] >> 4), 0x00,
                                        0x00};
    ack[3] = crc::crc8(ack.data(), 3);
    return ack;
}

constexpr bool acknowledges(uint8_t const* command, uint8_t const* ack, std::size_t received) {
    if (received != kAckLength) {
        return false;
    }
    auto const expected = expectedAck(command);
    for (std::size_t i = 0; i < kAckLength; ++i) {
        if (ack[i] != expected[i]) {
            return false;
        }
    }
    return true;
}

enum class FrameCheck {
    Valid,
    Incorrect,  // short, or not headed "FM"
    BadCrc,
};

constexpr FrameCheck checkPositionFrame(uint8_t const* frame, std::size_t received) {
    if (received != kPositionFrameLength || frame[0] != kPositionHeader[0] ||
        frame[1] != kPositionHeader[1]) {
        return FrameCheck::Incorrect;
    }
    if (crc::crc8(frame, kPositionFrameLength - 1) != frame[kPositionFrameLength - 1]) {
        return FrameCheck::BadCrc;
    }
    return FrameCheck::Valid;
}

// Where a frame may begin among the first `count` bytes, searching from `from`: the first 46 4D,
// or, with `lone_header_byte`, also a 46 that is the last byte (its 4D not read yet). `count`
// when there is none.
constexpr std::size_t findFrameStart(uint8_t const* bytes, std::size_t count, std::size_t from,
                                     bool lone_header_byte) {
    for (std::size_t i = from; i < count; ++i) {
        if (bytes[i] != kPositionHeader[0]) {
            continue;
        }
        if (i + 1 < count ? bytes[i + 1] == kPositionHeader[1] : lone_header_byte) {
            return i;
        }
    }
    return count;
}

constexpr uint16_t frameDistanceMm(uint8_t const* frame) {
    return static_cast<uint16_t>((frame[2] << 8) | frame[3]);
}

constexpr int8_t frameAngleDegrees(uint8_t const* frame) {
    return static_cast<int8_t>(frame[4]);  // two's complement
}

// The numbers of one text position line, in the beacon's units.
struct TextPosition {
    float distance_mm;
    float angle_degrees;
};

// nullopt for an empty line or one that does not start with "FM\t". Otherwise both fields are
// converted with std::stof, whose std::invalid_argument (no number, also a missing second TAB) and
// std::out_of_range pass through. The angle field runs to the end of the line.
inline std::optional<TextPosition> parsePositionLine(std::string const& line) {
    if (line.size() < 3 || line[0] != 'F' || line[1] != 'M' || line[2] != '\t') {
        return std::nullopt;
    }
    std::size_t const second_tab = line.find('\t', 3);
    std::string const distance_field = line.substr(3, second_tab - 3);
    std::string const angle_field =
        second_tab == std::string::npos ? std::string() : line.substr(second_tab + 1);
    float const distance = std::stof(distance_field);
    float const angle = std::stof(angle_field);
    return TextPosition{distance, angle};
}

}  // namespace velmora::tandry
