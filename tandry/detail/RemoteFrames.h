#pragma once

// Wire format of the remote control. Pure functions on bytes.
//
// Command:         code | value | CRC-8 of both
// Acknowledgement: six 0x00 bytes; anything else is a refusal
// Settings reply:  40 | button mode (bits 7-4), buzzer (bits 3-0, non-zero = on) | CRC-8 of both

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include <crc/crc8.h>

namespace velmora::tandry {

enum class RemoteCommandCode : uint8_t {
    ReadSettings = 0x04,  // value 00, answered by the settings reply instead of an acknowledgement
    ButtonMode = 0x08,    // 00 hold, 01 toggle
    Buzzer = 0x09,        // 00 off, 01 on
};

constexpr std::size_t kRemoteAckLength = 6;
constexpr std::size_t kSettingsReplyLength = 3;
constexpr uint8_t kSettingsReplyHeader = 0x40;

constexpr std::array<uint8_t, 3> buildRemoteCommand(RemoteCommandCode code, uint8_t value) {
    std::array<uint8_t, 3> frame{static_cast<uint8_t>(code), value, 0x00};
    frame[2] = crc::crc8(frame.data(), 2);
    return frame;
}

enum class RemoteAckCheck {
    Valid,
    Short,  // fewer than six bytes arrived
    Nack,   // a byte is not 0x00
};

constexpr RemoteAckCheck checkRemoteAck(uint8_t const* ack, std::size_t received) {
    if (received < kRemoteAckLength) {
        return RemoteAckCheck::Short;
    }
    for (std::size_t i = 0; i < kRemoteAckLength; ++i) {
        if (ack[i] != 0x00) {
            return RemoteAckCheck::Nack;
        }
    }
    return RemoteAckCheck::Valid;
}

struct RemoteSettings {
    int button_mode;  // the high nibble as sent, 0 to 15 (0 hold, 1 toggle)
    bool buzzer;
};

// nullopt unless exactly three bytes arrived, headed 0x40 and ending in the CRC of the two before.
constexpr std::optional<RemoteSettings> parseSettingsReply(uint8_t const* reply,
                                                           std::size_t received) {
    if (received != kSettingsReplyLength || reply[0] != kSettingsReplyHeader ||
        reply[2] != crc::crc8(reply, 2)) {
        return std::nullopt;
    }
    return RemoteSettings{reply[1] >> 4, (reply[1] & 0x0F) != 0};
}

}  // namespace velmora::tandry
