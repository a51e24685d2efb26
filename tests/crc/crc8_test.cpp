/*
 * Checks the table-driven crc8 against a bit-by-bit calculation, the usual check string and device
 * frames with a known last byte. The bitwise function is compared with all 256 table entries, so
 * it must stay independent of the table.
 */
#include <crc/crc8.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using velmora::crc::crc8;
using velmora::crc::crc_table;

// Bit-by-bit CRC-8 with polynomial 0x07, to check the table against.
uint8_t crcBitwise(std::vector<uint8_t> const& bytes) {
    unsigned crc = 0;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) {
            // A set top bit is shifted out and answered with 0x07, and the mask keeps the wider
            // unsigned at 8 bits. For 0x01, seven shifts give 0x80 and the eighth gives 0x107,
            // masked to 0x07.
            crc = ((crc << 1) ^ ((crc & 0x80U) != 0 ? 0x07U : 0U)) & 0xFFU;
        }
    }
    return static_cast<uint8_t>(crc);
}

TEST(Crc8, CheckValueOverTheNineDigits) {
    std::string const digits = "123456789";
    EXPECT_EQ(crc8(reinterpret_cast<uint8_t const*>(digits.data()), digits.size()), 0xF4);
}

TEST(Crc8, TableEntryIsTheCrcOfItsIndex) {
    for (unsigned i = 0; i < 256; ++i) {
        EXPECT_EQ(crc_table[i], crcBitwise({static_cast<uint8_t>(i)})) << "entry " << i;
    }
}

TEST(Crc8, EmptyInputGivesZero) {
    // With no bytes the start value 0 comes back, and the null pointer must not be read.
    EXPECT_EQ(crc8(nullptr, 0), 0);
}

struct FrameCase {
    std::vector<uint8_t> body;
    uint8_t crc;
};

class Crc8Frames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(Crc8Frames, LastByteOfDeviceFrames) {
    auto const& c = GetParam();
    EXPECT_EQ(crc8(c.body.data(), c.body.size()), c.crc);
}

INSTANTIATE_TEST_SUITE_P(KnownFrames, Crc8Frames,
                         ::testing::Values(FrameCase{{0x91, 0xDF}, 0xE7},  // configuration request
                                           FrameCase{{0x99, 0x00}, 0x5C},  // acknowledgement
                                           FrameCase{{0x11, 0x01}, 0x45},
                                           FrameCase{{0x02, 0x12, 0x34}, 0x27},
                                           FrameCase{{0x00, 0x52, 0x01, 0x08}, 0xDF},
                                           FrameCase{{0x46, 0x4D, 0x05, 0xDC, 0xF6}, 0xAC},
                                           FrameCase{{0x40, 0x11}, 0x2C}));

}  // namespace
