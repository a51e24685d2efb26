#pragma once

// The settings a master beacon's information line names, for a program that shows them beside
// their editors. The line is the beacon's own text; the fields are read where it names them as
// "<key> <value>" words ("span 1200", "swap 0", "ema 4", "rs485 115200/0", "id 1"), in any order,
// and a line that names none gives none.
//
// No failures (a value that is no number is left out), no shared state.

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::devices {

struct BeaconInformation {
    std::optional<uint16_t> span;
    std::optional<bool> swapped;
    std::optional<uint8_t> ema_window;
    std::optional<uint32_t> rs485_baud;
    std::optional<uint8_t> rs485_parity;  // 0 none, 1 odd, 2 even
    std::optional<uint8_t> rs485_slave_id;
};

BeaconInformation parseBeaconInformation(std::string_view line);

}  // namespace velmora::devices
