#pragma once

// Serial: ISerial on a POSIX terminal device (a USB serial adapter, a UART, a pseudo-terminal).
//
// Failures: see ISerial.h. Every refusal and failure is logged on the port's own log,
// "Serial(<path>)", with the system's error text where the system refused. After a failed open()
// errno tells why: the system's error when it refused the device, EINVAL for an unsupported rate.
//
// Threads: no lock. On an open port one thread may read while another writes or flushes.
// open(), close() and the setters must not overlap any other call.
//
// Reading: the descriptor is non-blocking. Without a time-out a read makes one attempt. With a
// time-out, read() waits in poll(2) until its bytes arrive or the time-out passes; the time-out
// bounds each read(), so in readline() it bounds the gap between two bytes, not the whole line.
// A device that goes away (read error, hang-up) makes a timed read log the failure and return
// what it got once its time-out has run out, so callers never spin on a lost device.

#include <chrono>
#include <cstdint>
#include <string>

#include <logger/Logger.h>
#include <portlink/ISerial.h>

namespace velmora::portlink {

class [[gnu::visibility("default")]] Serial : public ISerial {
public:
    // Takes the device path, which may be empty; never opens the device.
    explicit Serial(std::string const& port_name);
    ~Serial() override;

    Serial(Serial const&) = delete;
    Serial& operator=(Serial const&) = delete;

    bool open() override;
    bool close() override;
    bool clear() override;
    bool isOpen() override;
    unsigned long available() override;

    bool setPortName(std::string const& port_name) override;
    bool setBaudrate(unsigned int baudrate) override;
    bool setParity(parity_t parity) override;
    bool setBytesize(bytesize_t bytesize) override;
    bool setStopbits(stopbits_t stopbits) override;
    // FLOWCONTROL_SOFTWARE: IXON and IXOFF with DC1 (0x11) to resume and DC3 (0x13) to pause.
    bool setFlowcontrol(flowcontrol_t flowcontrol) override;
    bool setTimeout(std::chrono::milliseconds timeout) override;

    std::string readline(unsigned long max_length, char eol) override;
    bool flushInput() override;
    bool flushOutput() override;
    unsigned long write(unsigned char const* data, unsigned long length) override;
    unsigned long read(unsigned char* buffer, unsigned long length) override;

private:
    // -1 marks a closed port, so that a descriptor 0 (a process without standard input) works.
    static constexpr int kClosed = -1;

    bool refuseWhileOpen();
    unsigned long readTimed(unsigned char* buffer, unsigned long length);

    utility::logger::Logger logger_;
    std::string port_name_;
    uint32_t baudrate_ = 9600;
    parity_t parity_ = PARITY_NONE;
    bytesize_t bytesize_ = EIGHT_BITS;
    stopbits_t stopbits_ = STOPBITS_ONE;
    flowcontrol_t flowcontrol_ = FLOWCONTROL_NONE;
    std::chrono::milliseconds timeout_{0};
    int fd_ = kClosed;
    bool timeout_enabled_ = false;
};

}  // namespace velmora::portlink
