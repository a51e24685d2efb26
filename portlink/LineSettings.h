#pragma once

// The settings of a serial line as one value: what a port is set to, what a capture's header
// records and what the console offers. Its text form is "115200 8N1 none": baud rate, data bits,
// parity (N, O, E, M or S), stop bits (1, 2 or 1.5), flow control (none, software or hardware).
//
// Threads: plain values and functions; applyLineSettings() follows the rules of the port's setters.

#include <string>
#include <string_view>

#include <portlink/ISerial.h>

namespace velmora::portlink {

struct [[gnu::visibility("default")]] LineSettings {
    unsigned int baud = 115200;
    ISerial::bytesize_t bytesize = ISerial::EIGHT_BITS;
    ISerial::parity_t parity = ISerial::PARITY_NONE;
    ISerial::stopbits_t stopbits = ISerial::STOPBITS_ONE;
    ISerial::flowcontrol_t flowcontrol = ISerial::FLOWCONTROL_NONE;

    bool operator==(LineSettings const& other) const;
    bool operator!=(LineSettings const& other) const {
        return !(*this == other);
    }
};

// Sets the five settings on `port`, for its next open(). Every setter is called, even after one
// refused; true when all of them took (a port refuses them while it is open).
[[gnu::visibility("default")]] bool applyLineSettings(ISerial& port, LineSettings const& line);

// "115200 8N1 none"
[[gnu::visibility("default")]] std::string formatLineSettings(LineSettings const& line);
// Reads the text form into `line`; an error text (what is wrong), empty when it was sound. A
// failed parse may have set some of the settings.
[[gnu::visibility("default")]] std::string parseLineSettings(std::string_view text,
                                                             LineSettings& line);

}  // namespace velmora::portlink
