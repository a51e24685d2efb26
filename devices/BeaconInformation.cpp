/*
 * Splits a line at blanks and line ends and picks settings out of neighbouring words, a key
 * followed by its value. A value must convert in full and fit its range before its field is set,
 * so a bad one leaves the field as it was. When a key comes twice with good values, the later one
 * wins.
 */
#include <devices/BeaconInformation.h>

#include <charconv>
#include <string>
#include <vector>

namespace velmora::devices {

namespace {

// The words are views into the caller's text and are valid only as long as it is. Separators in a
// row give no empty words, since stop equals start there.
std::vector<std::string_view> wordsOf(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    while (start < line.size()) {
        std::size_t const end = line.find_first_of(" \t\r\n", start);
        std::size_t const stop = end == std::string_view::npos ? line.size() : end;
        if (stop > start) {
            words.push_back(line.substr(start, stop - start));
        }
        start = stop + 1;
    }
    return words;
}

// The whole word as a number within [0, max].
std::optional<uint32_t> numberOf(std::string_view word, uint32_t max) {
    uint32_t value = 0;
    // Conversion stops at the first character that is no digit, so "12a" fails the end check; "-1"
    // fails with an error.
    auto const [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size() || value > max) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

BeaconInformation parseBeaconInformation(std::string_view line) {
    BeaconInformation info;
    auto const words = wordsOf(line);
    // Steps by one word, not two: in "span swap 0" span gets no number, yet swap is still read.
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        std::string_view const key = words[i];
        std::string_view const value = words[i + 1];
        if (key == "span") {
            if (auto n = numberOf(value, 0xFFFF)) {
                info.span = static_cast<uint16_t>(*n);
            }
        } else if (key == "swap") {
            if (auto n = numberOf(value, 1)) {
                info.swapped = *n == 1;
            }
        } else if (key == "ema") {
            if (auto n = numberOf(value, 0xFF)) {
                info.ema_window = static_cast<uint8_t>(*n);
            }
        } else if (key == "rs485") {
            std::size_t const slash = value.find('/');
            auto const baud = numberOf(value.substr(0, slash), 0xFFFFFF);
            auto const parity = slash == std::string_view::npos
                                    ? std::nullopt
                                    : numberOf(value.substr(slash + 1), 2);
            // Both or neither: "115200/0" sets 115200 and 0, while "115200" alone has no parity
            // and sets nothing.
            if (baud && parity) {
                info.rs485_baud = *baud;
                info.rs485_parity = static_cast<uint8_t>(*parity);
            }
        } else if (key == "id") {
            if (auto n = numberOf(value, 0xFF)) {
                info.rs485_slave_id = static_cast<uint8_t>(*n);
            }
        }
    }
    return info;
}

}  // namespace velmora::devices
