/*
 * Implements the ISerial interface with direct system calls on a non-blocking terminal descriptor.
 * open() must succeed first: it configures the line and stores the descriptor in fd_, which the
 * transfers and flushes test before they use it. Timed input goes through read(), which alternates
 * between taking what is queued and sleeping in waitReadable(), and readline() is built on top of
 * it.
 */
#pragma once

// The port's reading as it was before the read-ahead, kept for the benchmarks only: a timed read
// waits in ppoll(2) and then asks the device for exactly the bytes still missing, and readline()
// reads one byte per call. So a line of n bytes costs about n read(2) calls, plus one that finds
// nothing after every wake-up. Logging is left out; everything else follows the old code.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <portlink/ISerial.h>
#include <portlink/LineReading.h>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

#include <portlink/detail/ReadDeadline.h>

namespace velmora::bench {

class ByteAtATimeSerial : public portlink::ISerial {
public:
    explicit ByteAtATimeSerial(std::string path) : path_(std::move(path)) {}
    ~ByteAtATimeSerial() override { close(); }

    bool open() override {
        fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            return false;
        }
        // Starting from a zeroed structure keeps settings of an earlier user off the line.
        // cfmakeraw() then adds eight data bits without parity, and the last flush drops input
        // queued under the old settings.
        termios tio{};
        ::cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        ::cfsetspeed(&tio, B115200);
        tio.c_cc[VTIME] = 5;
        tio.c_cc[VMIN] = 1;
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
    // The line format is fixed in open(), so these setters accept any value and change nothing.
    bool setBaudrate(unsigned int) override { return true; }
    bool setParity(parity_t) override { return true; }
    bool setBytesize(bytesize_t) override { return true; }
    bool setStopbits(stopbits_t) override { return true; }
    bool setFlowcontrol(flowcontrol_t) override { return true; }
    bool setTimeout(std::chrono::milliseconds timeout) override {
        timeout_ = timeout;
        return true;
    }
    bool flushInput() override { return fd_ >= 0 && ::tcflush(fd_, TCIFLUSH) == 0; }
    bool flushOutput() override { return fd_ >= 0 && ::tcflush(fd_, TCOFLUSH) == 0; }
    unsigned long write(unsigned char const* data, unsigned long length) override {
        ssize_t const n = fd_ >= 0 ? ::write(fd_, data, length) : -1;
        return n > 0 ? static_cast<unsigned long>(n) : 0;
    }

    std::string readline(unsigned long max_length, char eol) override {
        if (!isOpen()) {
            return {};
        }
        return portlink::readLineByteByByte(*this, max_length, eol);
    }

    unsigned long read(unsigned char* buffer, unsigned long length) override {
        if (!isOpen()) {
            return 0;
        }
        using portlink::ReadDeadline;
        ReadDeadline const deadline(timeout_, ReadDeadline::Clock::now());
        unsigned long total = 0;
        bool hung_up = false;
        for (;;) {
            ssize_t const got = ::read(fd_, buffer + total, length - total);
            // EAGAIN only means that nothing is queued yet, unless the last wait saw a hang-up;
            // then it shows that the line is drained. Zero bytes counts as the end only while some
            // are missing, since a request of length 0 also gets 0.
            if ((got < 0 && (errno != EAGAIN || hung_up)) || (got == 0 && total < length)) {
                // Sleeping through the rest of the time-out keeps a caller that retries from
                // spinning on a dead line. Without a limit the call returns at once.
                if (auto const left = deadline.timeUntilPassed(ReadDeadline::Clock::now())) {
                    sleepFor(*left);
                }
                return total;
            }
            if (got > 0) {
                total += static_cast<unsigned long>(got);
            }
            if (total < length) {
                // A hang-up is only noted here: unless the deadline has passed, the next round
                // still reads what was queued before it. With 4 of 10 bytes in, that round asks
                // for 6.
                hung_up = !waitReadable(deadline.timeUntilPassed(ReadDeadline::Clock::now()));
            }
            if (deadline.passed(ReadDeadline::Clock::now()) || total == length) {
                return total;
            }
        }
    }

private:
    static timespec toTimespec(std::chrono::nanoseconds duration) {
        auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
        // tv_nsec must stay below one second, so 1500 ms becomes 1 s and 500000000 ns.
        return timespec{static_cast<time_t>(seconds.count()),
                        static_cast<long>((duration - seconds).count())};
    }

    // False when the line hung up.
    bool waitReadable(std::optional<std::chrono::nanoseconds> limit) const {
        pollfd pfd{fd_, POLLIN, 0};
        timespec ts{};
        if (limit) {
            ts = toTimespec(*limit);
        }
        int const ready = ::ppoll(&pfd, 1, limit ? &ts : nullptr, nullptr);
        // A time-out or a signal is no hang-up; read() checks the deadline and decides whether to
        // wait again.
        if (ready == 0 || (ready < 0 && errno == EINTR)) {
            return true;
        }
        return ready > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
    }

    static void sleepFor(std::chrono::nanoseconds duration) {
        timespec request = toTimespec(duration);
        timespec remaining{};
        while (::nanosleep(&request, &remaining) != 0 && errno == EINTR) {
            request = remaining;
        }
    }

    std::string path_;
    std::chrono::milliseconds timeout_{1000};
    // -1 while closed; close() restores it, so that a second close() or the destructor cannot
    // close a descriptor number that was reused.
    int fd_ = -1;
};

}  // namespace velmora::bench
