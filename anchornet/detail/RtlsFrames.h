#pragma once

// The host-to-device frames of the RTLS device protocol and its acknowledgement, in one place.
// Every frame ends with the CRC-8 of all bytes before it; multi-byte values are big-endian, signed
// ones in two's complement. Pure functions, no failures, usable from any thread.

#include <array>
#include <cstddef>
#include <cstdint>

#include <crc/crc8.h>

namespace velmora::anchornet {

// Command codes (first byte of every frame).
enum class CommandCode : uint8_t {
    SetAnchor = 0x00,        // 16-bit data: priority
    SetTracker = 0x01,       // 16-bit data: priority
    SetLabel = 0x02,         // 16-bit data
    SetNetworkId = 0x03,     // 16-bit data
    SetUpdateTime = 0x04,    // 16-bit data, units of 100 ms
    AutoPositioning = 0x05,  // fixed: 0 off, 1 on
    SetPosition = 0x06,      // x, y, z: 32-bit each
    AnchorInitiator = 0x07,  // fixed: 0 off, 1 on
    SetAnchorHeight = 0x08,  // 32-bit data
    TrackerMessage = 0x09,   // fixed: 0 short, 1 long
    Led = 0x10,              // fixed: 0 off, 1 on
    TrackerStream = 0x11,    // fixed: 0 off, 1 on
    RequestConfig = 0x91,    // fixed: 0xDF
    Restart = 0x99,          // fixed: 0x99
};

using FixedFrame = std::array<unsigned char, 3>;

// code, value, CRC-8 of both
inline constexpr FixedFrame kTrackerStreamDisable{0x11, 0x00, 0x42};
inline constexpr FixedFrame kTrackerStreamEnable{0x11, 0x01, 0x45};
inline constexpr FixedFrame kTrackerMsgLong{0x09, 0x01, 0xBA};
inline constexpr FixedFrame kTrackerMsgShort{0x09, 0x00, 0xBD};
inline constexpr FixedFrame kRequestConfig{0x91, 0xDF, 0xE7};
inline constexpr FixedFrame kRestartDevice{0x99, 0x99, 0x9A};
inline constexpr FixedFrame kLedDisable{0x10, 0x00, 0x57};
inline constexpr FixedFrame kLedEnable{0x10, 0x01, 0x50};
inline constexpr FixedFrame kAnchorInitiatorDisable{0x07, 0x00, 0x6B};
inline constexpr FixedFrame kAnchorInitiatorEnable{0x07, 0x01, 0x6C};
inline constexpr FixedFrame kAutoPositioningDisable{0x05, 0x00, 0x41};
inline constexpr FixedFrame kAutoPositioningEnable{0x05, 0x01, 0x46};

// The device's one reply to a command: code, 0, CRC-8 of both, CR, LF. Compared literally.
inline constexpr std::array<unsigned char, 5> kAcknowledgement{0x99, 0x00, 0x5C, 0x0D, 0x0A};

constexpr bool hasValidCrc(FixedFrame const& frame) {
    return crc::crc8(frame.data(), 2) == frame[2];
}
static_assert(hasValidCrc(kTrackerStreamDisable) && hasValidCrc(kTrackerStreamEnable) &&
              hasValidCrc(kTrackerMsgLong) && hasValidCrc(kTrackerMsgShort) &&
              hasValidCrc(kRequestConfig) && hasValidCrc(kRestartDevice) &&
              hasValidCrc(kLedDisable) && hasValidCrc(kLedEnable) &&
              hasValidCrc(kAnchorInitiatorDisable) && hasValidCrc(kAnchorInitiatorEnable) &&
              hasValidCrc(kAutoPositioningDisable) && hasValidCrc(kAutoPositioningEnable));
static_assert(crc::crc8(kAcknowledgement.data(), 2) == kAcknowledgement[2]);

namespace detail {
template <std::size_t N>
constexpr void putBigEndian32(std::array<unsigned char, N>& frame, std::size_t offset, int32_t v) {
    auto const bits = static_cast<uint32_t>(v);
    frame[offset] = static_cast<unsigned char>(bits >> 24);
    frame[offset + 1] = static_cast<unsigned char>(bits >> 16);
    frame[offset + 2] = static_cast<unsigned char>(bits >> 8);
    frame[offset + 3] = static_cast<unsigned char>(bits);
}
template <std::size_t N>
constexpr void sealWithCrc(std::array<unsigned char, N>& frame) {
    frame[N - 1] = crc::crc8(frame.data(), N - 1);
}
}  // namespace detail

// header (its low 8 bits), value bits 15-8, value bits 7-0, CRC-8
constexpr std::array<unsigned char, 4> build16bDataCommand(uint32_t header, uint16_t value) {
    std::array<unsigned char, 4> frame{static_cast<unsigned char>(header & 0xFFU),
                                       static_cast<unsigned char>(value >> 8),
                                       static_cast<unsigned char>(value & 0xFFU), 0};
    detail::sealWithCrc(frame);
    return frame;
}

// 0x08, height (4 bytes), CRC-8
constexpr std::array<unsigned char, 6> buildAnchorHeightCommand(int32_t height) {
    std::array<unsigned char, 6> frame{static_cast<unsigned char>(CommandCode::SetAnchorHeight)};
    detail::putBigEndian32(frame, 1, height);
    detail::sealWithCrc(frame);
    return frame;
}

// 0x06, x, y, z (4 bytes each), CRC-8
constexpr std::array<unsigned char, 14> buildPositionCommand(int32_t x, int32_t y, int32_t z) {
    std::array<unsigned char, 14> frame{static_cast<unsigned char>(CommandCode::SetPosition)};
    detail::putBigEndian32(frame, 1, x);
    detail::putBigEndian32(frame, 5, y);
    detail::putBigEndian32(frame, 9, z);
    detail::sealWithCrc(frame);
    return frame;
}

// True when exactly the five acknowledgement bytes were received.
constexpr bool isAcknowledgement(unsigned char const* buffer, unsigned long received) {
    if (received != kAcknowledgement.size()) {
        return false;
    }
    for (std::size_t i = 0; i < kAcknowledgement.size(); ++i) {
        if (buffer[i] != kAcknowledgement[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace velmora::anchornet
