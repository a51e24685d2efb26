#pragma once

// Placeholder until the line-settings type lands.

#include <portlink/ISerial.h>

namespace velmora::portlink {

struct LineSettings {
    unsigned int baud = 115200;
    ISerial::bytesize_t bytesize = ISerial::EIGHT_BITS;
    ISerial::parity_t parity = ISerial::PARITY_NONE;
    ISerial::stopbits_t stopbits = ISerial::STOPBITS_ONE;
    ISerial::flowcontrol_t flowcontrol = ISerial::FLOWCONTROL_NONE;
};

inline bool applyLineSettings(ISerial& port, LineSettings const& line) {
    bool ok = port.setBaudrate(line.baud);
    ok = port.setParity(line.parity) && ok;
    ok = port.setBytesize(line.bytesize) && ok;
    ok = port.setStopbits(line.stopbits) && ok;
    return port.setFlowcontrol(line.flowcontrol) && ok;
}

}  // namespace velmora::portlink
