/*
 * Implements the ISerial interface on a non-blocking descriptor, with a read() that retries until
 * the buffer is full, the time-out passes or an error comes. baud_ is shared by two steps: open()
 * sets the line speed from it and read() computes its sleep from it, so setBaudrate() belongs
 * before open(). readline() gets its bytes through the same read().
 */
#pragma once

// The reference for the port benchmarks: a port whose timed read polls by sleeping one bit time
// per missing byte (remaining x 1e6 / baud microseconds) between non-blocking read attempts, the
// classic way to build a time-out on a non-blocking descriptor. It lives here only, to be measured
// side by side with Serial, which waits in poll(2) instead.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <portlink/ISerial.h>
#include <portlink/LineReading.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <string>

namespace velmora::bench {

class ReferenceBitTimeSerial : public portlink::ISerial {
public:
    explicit ReferenceBitTimeSerial(std::string path) : path_(std::move(path)) {}
    ~ReferenceBitTimeSerial() override { close(); }

    bool open() override {
        fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0) {
            return false;
        }
        termios const tio = rawEightNoneOne(baud_);
        ::tcsetattr(fd_, TCSANOW, &tio);
        ::tcflush(fd_, TCIFLUSH);
        return true;
    }
    bool close() override {
        if (fd_ < 0) {
            return false;
        }
        ::close(fd_);
        fd_ = -1;
        return true;
    }
    bool clear() override { return fd_ >= 0 && ::tcflush(fd_, TCIOFLUSH) == 0; }
    bool isOpen() override { return fd_ >= 0; }
    unsigned long available() override {
        int n = 0;
        return fd_ >= 0 && ::ioctl(fd_, FIONREAD, &n) == 0 ? static_cast<unsigned long>(n) : 0;
    }
    bool setPortName(std::string const& name) override {
        path_ = name;
        return true;
    }
    bool setBaudrate(unsigned int baud) override {
        // read() computes with the new rate from its next call, while the line itself changes only
        // at the next open().
        baud_ = baud;
        return true;
    }
    // The line is set to 8N1 without flow control in open(), so these setters accept any value and
    // change nothing.
    bool setParity(parity_t) override { return true; }
    bool setBytesize(bytesize_t) override { return true; }
    bool setStopbits(stopbits_t) override { return true; }
    bool setFlowcontrol(flowcontrol_t) override { return true; }
    bool setTimeout(std::chrono::milliseconds timeout) override {
        timeout_ = timeout;
        return true;
    }

    std::string readline(unsigned long max_length, char eol) override {
        return portlink::readLineByteByByte(*this, max_length, eol);
    }
    bool flushInput() override { return fd_ >= 0 && ::tcflush(fd_, TCIFLUSH) == 0; }
    bool flushOutput() override { return fd_ >= 0 && ::tcflush(fd_, TCOFLUSH) == 0; }
    unsigned long write(unsigned char const* data, unsigned long length) override {
        ssize_t const n = fd_ >= 0 ? ::write(fd_, data, length) : -1;
        return n > 0 ? static_cast<unsigned long>(n) : 0;
    }

    unsigned long read(unsigned char* buffer, unsigned long length) override {
        auto const start = std::chrono::system_clock::now();
        unsigned long total = 0;
        for (;;) {
            // Takes what is queued, at most the missing bytes. On a closed port fd_ is -1, so this
            // fails with EBADF and the call returns 0.
            ssize_t const n = ::read(fd_, buffer + total, length - total);
            if (n < 0 && errno != EAGAIN) {
                return total;
            }
            if (n > 0) {
                total += static_cast<unsigned long>(n);
            }
            // With 4 of 10 bytes in at 115200 baud, 6 x 1e6 / 115200 gives 52 microseconds after
            // truncation. One byte takes ten bits on the line, about 87 microseconds, so the loop
            // usually polls several times before the rest is in. A full buffer gives 0 and no
            // sleep.
            double const delay_us = static_cast<double>(length - total) * 1e6 / baud_;
            // The upper bound keeps the conversion to long in range; a longer delay is skipped,
            // not shortened, and the loop goes on at once.
            if (delay_us > 0 && delay_us <= INT_MAX) {
                long const us = static_cast<long>(delay_us);
                timespec request{us / 1000000, (us % 1000000) * 1000};
                timespec remaining{};
                while (::nanosleep(&request, &remaining) != 0 && errno == EINTR) {
                    request = remaining;
                }
            }
            // Tested after the sleep, so a call can overrun the time-out by about one sleep. A
            // time-out of 0 switches the test off, and then only a full buffer or an error ends
            // the call.
            if (timeout_.count() != 0 && std::chrono::system_clock::now() - start > timeout_) {
                return total;
            }
            if (total == length) {
                return total;
            }
        }
    }

private:
    // The same line as Serial sets for 8N1 without flow control: raw, receiver on, modem lines
    // ignored, VTIME 5 and VMIN 1.
    static termios rawEightNoneOne(unsigned int baud) {
        // Rates not listed below leave the line at 115200.
        speed_t speed = B115200;
        switch (baud) {
            case 9600:
                speed = B9600;
                break;
            case 19200:
                speed = B19200;
                break;
            case 38400:
                speed = B38400;
                break;
            case 57600:
                speed = B57600;
                break;
            default:
                break;
        }
        termios tio{};
        tio.c_iflag = IGNPAR;
        tio.c_cflag = CLOCAL | CREAD | CS8;
        // The speed has to be set after c_cflag is assigned, because Linux keeps the speed bits in
        // that field and the assignment would erase them.
        cfsetispeed(&tio, speed);
        cfsetospeed(&tio, speed);
        tio.c_cc[VTIME] = 5;
        tio.c_cc[VMIN] = 1;
        return tio;
    }

    std::string path_;
    unsigned int baud_ = 115200;
    std::chrono::milliseconds timeout_{1000};
    int fd_ = -1;
};

}  // namespace velmora::bench
