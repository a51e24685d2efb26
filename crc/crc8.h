#pragma once

// CRC-8 of both device protocols: polynomial 0x07, most significant bit first, initial value 0,
// no reflection, no final XOR. Check value: crc8("123456789", 9) == 0xF4.

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmora::crc {

namespace detail {
constexpr std::array<uint8_t, 256> makeCrcTable() {
    std::array<uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit) {
            crc = ((crc << 1) ^ ((crc & 0x80U) != 0 ? 0x07U : 0U)) & 0xFFU;
        }
        table[i] = static_cast<uint8_t>(crc);
    }
    return table;
}
}  // namespace detail

// Entry i is the CRC of the single byte i.
inline constexpr std::array<uint8_t, 256> crc_table = detail::makeCrcTable();

constexpr uint8_t crc8(uint8_t const* data, std::size_t length) {
    uint8_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        crc = crc_table[crc ^ data[i]];
    }
    return crc;
}

namespace detail {
constexpr uint8_t kCheckInput[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
static_assert(crc8(kCheckInput, sizeof kCheckInput) == 0xF4, "CRC-8 check value");
}  // namespace detail

}  // namespace velmora::crc
