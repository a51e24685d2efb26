/*
 * Turns LineSettings into text and back, and puts them on a port. Both text directions search the
 * same tables, textOf() by value and valueOf() by text, so an entry added to a table is written
 * and read alike. parseLineSettings() cuts the text up with words(), then checks and stores one
 * field after the other, so the fields before the faulty one are already changed when it returns
 * an error.
 */
#include <portlink/LineSettings.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

namespace velmora::portlink {

namespace {

// One table per setting serves both directions of the text form.
template <typename Value>
struct Word {
    Value value;
    std::string_view text;
};

constexpr Word<ISerial::parity_t> kParities[] = {
    {ISerial::PARITY_NONE, "N"}, {ISerial::PARITY_ODD, "O"},   {ISerial::PARITY_EVEN, "E"},
    {ISerial::PARITY_MARK, "M"}, {ISerial::PARITY_SPACE, "S"},
};
constexpr Word<ISerial::stopbits_t> kStopbits[] = {
    {ISerial::STOPBITS_ONE, "1"},
    {ISerial::STOPBITS_TWO, "2"},
    {ISerial::STOPBITS_ONE_POINT_FIVE, "1.5"},
};
constexpr Word<ISerial::flowcontrol_t> kFlows[] = {
    {ISerial::FLOWCONTROL_NONE, "none"},
    {ISerial::FLOWCONTROL_SOFTWARE, "software"},
    {ISerial::FLOWCONTROL_HARDWARE, "hardware"},
};

// The text of `value`; the first entry's (the default setting's) for a value not in the table.
template <typename Value, std::size_t N>
std::string_view textOf(Word<Value> const (&words)[N], Value value) {
    for (auto const& word : words) {
        if (word.value == value) {
            return word.text;
        }
    }
    return words[0].text;
}

// The match is exact and case-sensitive: "n" is no parity and "None" no flow control. The caller
// words the error.
template <typename Value, std::size_t N>
std::optional<Value> valueOf(Word<Value> const (&words)[N], std::string_view text) {
    for (auto const& word : words) {
        if (word.text == text) {
            return word.value;
        }
    }
    return std::nullopt;
}

// Splits at spaces only; spaces in a row or at either end give no empty word. The views point into
// the characters behind `text` and last only as long as they do.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> found;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // After the last space find() gives npos, which min() turns into the text's end: in "8N1
        // none" the second word runs from 4 to 8, and pos = 9 ends the loop.
        std::size_t const end = std::min(text.find(' ', pos), text.size());
        if (end > pos) {
            found.push_back(text.substr(pos, end - pos));
        }
        pos = end + 1;
    }
    return found;
}

// The whole word must be a decimal number from 1 to kHighest: "9600x" stops short of the end, "-1"
// and an overflowing number set `error`. `baud` is written only on success.
bool parseBaud(std::string_view text, unsigned int& baud) {
    constexpr unsigned int kHighest = 100000000;
    unsigned int value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0 ||
        value > kHighest) {
        return false;
    }
    baud = value;
    return true;
}

}  // namespace

bool LineSettings::operator==(LineSettings const& other) const {
    return baud == other.baud && bytesize == other.bytesize && parity == other.parity &&
           stopbits == other.stopbits && flowcontrol == other.flowcontrol;
}

bool applyLineSettings(ISerial& port, LineSettings const& line) {
    // Not short-circuited: one refused setting does not keep the others from being set.
    bool const baud = port.setBaudrate(line.baud);
    bool const parity = port.setParity(line.parity);
    bool const bytesize = port.setBytesize(line.bytesize);
    bool const stopbits = port.setStopbits(line.stopbits);
    bool const flowcontrol = port.setFlowcontrol(line.flowcontrol);
    return baud && parity && bytesize && stopbits && flowcontrol;
}

std::string formatLineSettings(LineSettings const& line) {
    // The enum's value is the number of data bits, so it prints as it is: 9600, seven bits, even,
    // two stop bits, software gives "9600 7E2 software".
    return std::to_string(line.baud) + " " + std::to_string(static_cast<unsigned>(line.bytesize)) +
           std::string(textOf(kParities, line.parity)) +
           std::string(textOf(kStopbits, line.stopbits)) + " " +
           std::string(textOf(kFlows, line.flowcontrol));
}

std::string parseLineSettings(std::string_view text, LineSettings& line) {
    auto const parts = words(text);
    if (parts.size() != 3) {
        return "the line settings must read like '115200 8N1 none'";
    }
    if (!parseBaud(parts[0], line.baud)) {
        return "bad baud rate '" + std::string(parts[0]) + "'";
    }
    std::string_view const frame = parts[1];
    // The length is tested first, so that frame[0] exists and neither the parity nor the stop bits
    // cut out below are empty.
    if (frame.size() < 3 || frame[0] < '5' || frame[0] > '8') {
        return "bad frame '" + std::string(frame) + "' (data bits 5-8, parity, stop bits)";
    }
    // '7' - '0' is 7, which is SEVEN_BITS; the range test above keeps the cast within the named
    // values.
    line.bytesize = static_cast<ISerial::bytesize_t>(frame[0] - '0');
    auto const parity = valueOf(kParities, frame.substr(1, 1));
    if (!parity) {
        return "bad parity in '" + std::string(frame) + "' (N, O, E, M or S)";
    }
    line.parity = *parity;
    // All that follows the parity letter counts: "8N1.5" gives "1.5", while "8N12" gives "12",
    // which matches no entry and is refused.
    auto const stopbits = valueOf(kStopbits, frame.substr(2));
    if (!stopbits) {
        return "bad stop bits in '" + std::string(frame) + "' (1, 2 or 1.5)";
    }
    line.stopbits = *stopbits;
    auto const flow = valueOf(kFlows, parts[2]);
    if (!flow) {
        return "bad flow control '" + std::string(parts[2]) + "' (none, software or hardware)";
    }
    line.flowcontrol = *flow;
    return {};
}

}  // namespace velmora::portlink
