/*
 * Sets a port's line parameters in one call, compares two sets of them and renders a set as short
 * text. The text is assembled from small switch helpers that return string literals, so nothing
 * needs freeing.
 */
#include "portlink/LineSettings.h"

namespace velmora::portlink {

namespace {

char const* parityLetter(ISerial::parity_t parity) {
    switch (parity) {
        case ISerial::PARITY_ODD:
            return "O";
        case ISerial::PARITY_EVEN:
            return "E";
        case ISerial::PARITY_MARK:
            return "M";
        case ISerial::PARITY_SPACE:
            return "S";
        case ISerial::PARITY_NONE:
            break;
    }
    // Reached by PARITY_NONE and by values outside the enumeration; without a default case,
    // compilers can warn when a new enumerator is left out.
    return "N";
}

char const* stopbitsText(ISerial::stopbits_t stopbits) {
    switch (stopbits) {
        case ISerial::STOPBITS_TWO:
            return "2";
        case ISerial::STOPBITS_ONE_POINT_FIVE:
            return "1.5";
        case ISerial::STOPBITS_ONE:
            break;
    }
    return "1";
}

char const* flowText(ISerial::flowcontrol_t flow) {
    switch (flow) {
        case ISerial::FLOWCONTROL_SOFTWARE:
            return "software";
        case ISerial::FLOWCONTROL_HARDWARE:
            return "hardware";
        case ISerial::FLOWCONTROL_NONE:
            break;
    }
    return "none";
}

}  // namespace

// Compares field by field, so a field added to the struct has to be added here too.
bool LineSettings::operator==(LineSettings const& other) const {
    return baud == other.baud && bytesize == other.bytesize && parity == other.parity &&
           stopbits == other.stopbits && flowcontrol == other.flowcontrol;
}

// Serial refuses these setters while open, so call this before its open().
bool applyLineSettings(ISerial& port, LineSettings const& line) {
    // Not short-circuited: one refused setting does not keep the others from being set.
    bool const baud = port.setBaudrate(line.baud);
    bool const parity = port.setParity(line.parity);
    bool const bytesize = port.setBytesize(line.bytesize);
    bool const stopbits = port.setStopbits(line.stopbits);
    bool const flowcontrol = port.setFlowcontrol(line.flowcontrol);
    // On false, the accepted settings stay in place; nothing is rolled back.
    return baud && parity && bytesize && stopbits && flowcontrol;
}

// 115200 baud, a bytesize of value 8, no parity, one stop bit and no flow control give "115200 8N1
// none".
std::string formatLineSettings(LineSettings const& line) {
    return std::to_string(line.baud) + " " + std::to_string(static_cast<unsigned>(line.bytesize)) +
           parityLetter(line.parity) + stopbitsText(line.stopbits) + " " +
           flowText(line.flowcontrol);
}

}  // namespace velmora::portlink
