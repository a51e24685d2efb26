/*
 * Formats labels and rounded decimals as the shortest text.
 */
#include <messages/NumberText.h>

#include <cmath>

#include <fmt/format.h>

namespace velmora::messages {

std::string labelText(unsigned label) {
    return fmt::format("0x{:x}", label);
}

std::string decimalText(double value, int decimals) {
    if (!std::isfinite(value)) {
        return {};
    }
    std::string text = fmt::format("{:.{}f}", value, decimals);
    // Only digits after a point may go: with 0 decimals, "100" would otherwise shrink to "1".
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') {
            text.pop_back();
        }
        if (text.back() == '.') {
            text.pop_back();
        }
    }
    // With 4 decimals, -0.00001 is formatted as "-0.0000" and stripped to "-0".
    return text == "-0" ? "0" : text;
}

std::string jsonDecimal(double value, int decimals) {
    std::string text = decimalText(value, decimals);
    return text.empty() ? "null" : text;
}

}  // namespace velmora::messages
