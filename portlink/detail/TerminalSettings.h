#pragma once

// The terminal settings that Serial::open() applies, built as a pure function of the port's
// settings so that every combination can be checked without a device.

#include <termios.h>

#include <cstdint>
#include <optional>

#include <portlink/ISerial.h>

namespace velmora::portlink {

// The characters of software flow control: DC1 resumes the sender, DC3 pauses it.
inline constexpr cc_t kXon = 0x11;
inline constexpr cc_t kXoff = 0x13;

// What open() makes the terminal settings of: the line and whether reads are timed.
struct TerminalLine {
    uint32_t baudrate;
    ISerial::parity_t parity;
    ISerial::bytesize_t bytesize;
    ISerial::stopbits_t stopbits;
    ISerial::flowcontrol_t flowcontrol;
    bool timeout_enabled;
};

// The speed codes of the rates that open() accepts; nothing for any other rate.
inline std::optional<speed_t> speedCode(uint32_t baudrate) {
    switch (baudrate) {
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            return std::nullopt;
    }
}

// A fresh structure (the device's previous settings are never read): raw input and output,
// receiver on, modem lines ignored, VTIME 5, VMIN 1 for timed reading and 0 otherwise. Software
// flow control also sets its start and stop characters (a 0 there would switch it off); every
// other control character is 0.
inline termios makeTerminalSettings(TerminalLine const& line, speed_t speed) {
    termios tio{};
    tio.c_iflag = IGNPAR;
    if (line.flowcontrol == ISerial::FLOWCONTROL_SOFTWARE) {
        tio.c_iflag |= IXON | IXOFF;
    }
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    tio.c_cflag = CLOCAL | CREAD;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    switch (line.bytesize) {
        case ISerial::SEVEN_BITS:
            tio.c_cflag |= CS7;
            break;
        case ISerial::EIGHT_BITS:
            tio.c_cflag |= CS8;
            break;
        case ISerial::SIX_BITS:
            tio.c_cflag |= CS6;
            break;
        default:
            tio.c_cflag |= CS5;
            break;
    }
    switch (line.parity) {
        case ISerial::PARITY_ODD:
            tio.c_cflag |= PARENB | PARODD;
            break;
        case ISerial::PARITY_EVEN:
            tio.c_cflag |= PARENB;
            break;
        case ISerial::PARITY_MARK:
            tio.c_cflag |= PARENB | PARODD | CMSPAR;
            break;
        case ISerial::PARITY_SPACE:
            tio.c_cflag |= PARENB | CMSPAR;
            break;
        default:
            break;
    }
    if (line.stopbits == ISerial::STOPBITS_TWO) {
        tio.c_cflag |= CSTOPB;
    }
    if (line.flowcontrol == ISerial::FLOWCONTROL_HARDWARE) {
        tio.c_cflag |= CRTSCTS;
    }
    tio.c_cc[VTIME] = 5;
    tio.c_cc[VMIN] = line.timeout_enabled ? 1 : 0;
    if (line.flowcontrol == ISerial::FLOWCONTROL_SOFTWARE) {
        tio.c_cc[VSTART] = kXon;
        tio.c_cc[VSTOP] = kXoff;
    }
    return tio;
}

}  // namespace velmora::portlink
