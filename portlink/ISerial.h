#pragma once

// The abstract serial port through which every driver reaches its device.
//
// Failures: no operation throws for a device or settings problem. Results are plain values:
// bool (false = refused or failed), a byte count (0 = failure, a short count = time-out or error
// part-way) or a string (empty = failure). Implementations also log every refusal and failure.
//
// Threads: no operation is thread-safe as such. On an open port one thread may read while another
// writes or flushes; there is only ever one reader at a time. Opening, closing and the setters must
// not overlap any other call on the same port.

#include <chrono>
#include <cstdint>
#include <string>

namespace velmora::portlink {

class [[gnu::visibility("default")]] ISerial {
public:
    enum parity_t : uint32_t {
        PARITY_NONE = 0,
        PARITY_ODD = 1,
        PARITY_EVEN = 2,
        PARITY_MARK = 3,
        PARITY_SPACE = 4,
    };

    // The value is the number of data bits.
    enum bytesize_t : uint32_t {
        FIVE_BITS = 5,
        SIX_BITS = 6,
        SEVEN_BITS = 7,
        EIGHT_BITS = 8,
    };

    enum stopbits_t : uint32_t {
        STOPBITS_ONE = 1,
        STOPBITS_TWO = 2,
        STOPBITS_ONE_POINT_FIVE = 3,  // part of the interface; Serial refuses it
    };

    enum flowcontrol_t : uint32_t {
        FLOWCONTROL_NONE = 0,
        FLOWCONTROL_SOFTWARE = 1,  // XON/XOFF both ways
        FLOWCONTROL_HARDWARE = 2,  // RTS/CTS
    };

    virtual ~ISerial() = default;

    // true: open and configured with the current settings. false: nothing opened, or already open.
    virtual bool open() = 0;
    // true: an open port was closed; false: it was not open.
    virtual bool close() = 0;
    // Discards unread input and unsent output together.
    virtual bool clear() = 0;
    virtual bool isOpen() = 0;
    // Bytes waiting to be read; 0 when none or not open.
    virtual unsigned long available() = 0;

    // Settings take effect at the next open(); each setter returns false on an open port.
    virtual bool setPortName(std::string const& port_name) = 0;
    virtual bool setBaudrate(unsigned int baudrate) = 0;
    virtual bool setParity(parity_t parity) = 0;
    virtual bool setBytesize(bytesize_t bytesize) = 0;
    virtual bool setStopbits(stopbits_t stopbits) = 0;
    virtual bool setFlowcontrol(flowcontrol_t flowcontrol) = 0;
    // Time-out of each read(); a positive value switches on timed reading.
    virtual bool setTimeout(std::chrono::milliseconds timeout) = 0;

    // The bytes before `eol` (consumed, not returned), or exactly `max_length` bytes when no `eol`
    // came first. Empty when max_length is 0, when not open, or when a byte did not arrive in time;
    // a partly received line is then lost.
    virtual std::string readline(unsigned long max_length, char eol) = 0;
    virtual bool flushInput() = 0;
    virtual bool flushOutput() = 0;
    // One write attempt: bytes taken by the system, 0 on failure; a short count is possible.
    virtual unsigned long write(unsigned char const* data, unsigned long length) = 0;
    // Bytes stored into `buffer`. With a time-out set, fewer than `length` means the time-out ran
    // out or the read failed.
    virtual unsigned long read(unsigned char* buffer, unsigned long length) = 0;
};

}  // namespace velmora::portlink
