#include "portlink/Serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "portlink/detail/ReadDeadline.h"
#include "portlink/detail/TerminalSettings.h"

namespace velmora::portlink {

namespace {

// Keeps errno across log calls, so that a caller of read() still sees the error of the last
// system call that failed (readline() reports it).
class ErrnoKeeper {
public:
    ErrnoKeeper() : saved_(errno) {}
    ~ErrnoKeeper() { errno = saved_; }
    ErrnoKeeper(ErrnoKeeper const&) = delete;
    ErrnoKeeper& operator=(ErrnoKeeper const&) = delete;

private:
    int saved_;
};

timespec toTimespec(std::chrono::nanoseconds duration) {
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    return timespec{static_cast<time_t>(seconds.count()),
                    static_cast<long>((duration - seconds).count())};
}

enum class WaitResult { Readable, HungUp, TimedOut };

// Waits until `fd` has input or hangs up, at most `limit` (forever without one).
WaitResult waitReadable(int fd, std::optional<std::chrono::nanoseconds> limit) {
    pollfd pfd{fd, POLLIN, 0};
    timespec ts{};
    if (limit) {
        ts = toTimespec(*limit);
    }
    int const ready = ::ppoll(&pfd, 1, limit ? &ts : nullptr, nullptr);
    if (ready == 0 || (ready < 0 && errno == EINTR)) {
        return WaitResult::TimedOut;  // the caller checks its deadline again
    }
    if (ready < 0 || (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        return WaitResult::HungUp;
    }
    return WaitResult::Readable;
}

// Sleeps the whole duration; a signal does not shorten it.
void sleepFor(std::chrono::nanoseconds duration) {
    timespec request = toTimespec(duration);
    timespec remaining{};
    while (::nanosleep(&request, &remaining) != 0 && errno == EINTR) {
        request = remaining;
    }
}

}  // namespace

Serial::Serial(std::string const& port_name)
    : logger_("Serial(" + port_name + ")"), port_name_(port_name) {
    logger_->debug("Serial::Serial(" + port_name_ + ")");
}

Serial::~Serial() {
    logger_->debug("Serial::~Serial()");
    Serial::close();
}

bool Serial::open() {
    if (fd_ != kClosed) {
        logger_->warn("Already initialized");
        return false;
    }
    // Close-on-exec: a program that starts another must not hand it the device and its lock.
    fd_ = ::open(port_name_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        int const error = errno;
        fd_ = kClosed;
        logger_->error(std::string("Failed to open serial port: ") + std::strerror(error));
        return failOpen(error);
    }
    auto const speed = speedCode(baudrate_);
    if (!speed) {
        logger_->error("Unsupported baudrate: {}", baudrate_);
        ::close(fd_);
        fd_ = kClosed;
        return failOpen(EINVAL);
    }
    if (!takeDevice()) {
        ::close(fd_);  // drops nothing of the holder's: this port took neither lock
        fd_ = kClosed;
        logger_->error(std::string("Failed to open serial port: ") + std::strerror(EBUSY));
        return failOpen(EBUSY);
    }
    LineSettings const line{baudrate_, parity_,      bytesize_,
                            stopbits_, flowcontrol_, timeout_enabled_};
    termios const settings = makeTerminalSettings(line, *speed);
    // Neither result is examined: a device that takes no terminal settings still opens.
    ::tcsetattr(fd_, TCSANOW, &settings);
    ::tcflush(fd_, TCIFLUSH);
    open_error_ = 0;
    device_lost_ = false;
    return true;
}

bool Serial::failOpen(int error) {
    open_error_ = error;
    errno = error;  // callers may show the system's reason themselves
    return false;
}

// The advisory lock comes first because it binds every opener: TIOCEXCL does not stop a process
// with CAP_SYS_ADMIN (root), and one without it is already turned away by the system's open call.
bool Serial::takeDevice() {
    if (::isatty(fd_) == 0) {
        return true;  // not a serial line: nothing to share or protect
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        return false;
    }
    // Any other result still opens: a line without advisory locks keeps the system's guard.
    ::ioctl(fd_, TIOCEXCL);
    return true;
}

bool Serial::close() {
    if (!isOpen()) {
        logger_->warn("Cannot close port, because is not open!");
        return false;
    }
    // The flag outlives this descriptor while anyone else keeps the line open (the other side of
    // a pseudo-terminal does), so it is dropped by hand; closing drops the advisory lock.
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = kClosed;
    device_lost_ = false;
    return true;
}

int Serial::openError() const noexcept {
    return open_error_;
}

bool Serial::deviceLost() const noexcept {
    return device_lost_;
}

bool Serial::isOpen() {
    return fd_ != kClosed;
}

bool Serial::refuseWhileOpen() {
    if (isOpen()) {
        logger_->warn("Cannot change settings on the open port");
        return true;
    }
    return false;
}

bool Serial::setPortName(std::string const& port_name) {
    if (refuseWhileOpen()) {
        return false;
    }
    port_name_ = port_name;
    return true;
}

bool Serial::setBaudrate(unsigned int baudrate) {
    if (refuseWhileOpen()) {
        return false;
    }
    baudrate_ = baudrate;
    return true;
}

bool Serial::setParity(parity_t parity) {
    if (refuseWhileOpen()) {
        return false;
    }
    parity_ = parity;
    return true;
}

bool Serial::setBytesize(bytesize_t bytesize) {
    if (refuseWhileOpen()) {
        return false;
    }
    bytesize_ = bytesize;
    return true;
}

bool Serial::setStopbits(stopbits_t stopbits) {
    if (refuseWhileOpen()) {
        return false;
    }
    if (stopbits == STOPBITS_ONE_POINT_FIVE) {
        logger_->warn("Stop bits 1.5 not supported. Preserved last setting!");
        return true;
    }
    stopbits_ = stopbits;
    return true;
}

bool Serial::setFlowcontrol(flowcontrol_t flowcontrol) {
    if (refuseWhileOpen()) {
        return false;
    }
    flowcontrol_ = flowcontrol;
    return true;
}

bool Serial::setTimeout(std::chrono::milliseconds timeout) {
    if (refuseWhileOpen()) {
        return false;
    }
    timeout_ = timeout;
    if (timeout.count() > 0) {
        timeout_enabled_ = true;
    }
    return true;
}

unsigned long Serial::read(unsigned char* buffer, unsigned long length) {
    if (!isOpen()) {
        logger_->warn("Cannot read because not open");
        return 0;
    }
    if (!timeout_enabled_) {
        ssize_t const got = ::read(fd_, buffer, length);
        if ((got < 0 && errno != EAGAIN) || (got == 0 && length > 0)) {
            device_lost_ = true;
        }
        return got > 0 ? static_cast<unsigned long>(got) : 0;
    }
    return readTimed(buffer, length);
}

unsigned long Serial::readTimed(unsigned char* buffer, unsigned long length) {
    ReadDeadline const deadline(timeout_, ReadDeadline::Clock::now());
    unsigned long total = 0;
    bool hung_up = false;
    for (;;) {
        ssize_t const got = ::read(fd_, buffer + total, length - total);
        int lost_errno = 0;
        if (got < 0) {
            if (errno != EAGAIN) {
                lost_errno = errno;
            } else if (hung_up) {
                lost_errno = EIO;  // the line hung up but reports no error of its own
            }
        } else if (got == 0 && total < length) {
            lost_errno = EIO;  // readable yet empty: the device has gone (an unplugged adapter)
        } else {
            total += static_cast<unsigned long>(got);
        }

        if (lost_errno != 0) {
            device_lost_ = true;
            {
                ErrnoKeeper const keep;
                logger_->error("Failed to read: {}", std::strerror(lost_errno));
            }
            // A lost device looks like a silent one: the caller gets control back only when its
            // time-out has run out, never in a tight loop.
            if (auto const left = deadline.timeUntilPassed(ReadDeadline::Clock::now())) {
                sleepFor(*left);
            }
            errno = lost_errno;
            return total;
        }

        if (total < length) {
            hung_up = waitReadable(fd_, deadline.timeUntilPassed(ReadDeadline::Clock::now())) ==
                      WaitResult::HungUp;
        }
        if (deadline.passed(ReadDeadline::Clock::now())) {
            ErrnoKeeper const keep;
            logger_->warn("Read timeout");
            return total;
        }
        if (total == length) {
            return total;
        }
    }
}

std::string Serial::readline(unsigned long max_length, char eol) {
    if (!isOpen()) {
        logger_->warn("Cannot read because not open");
        return {};
    }
    std::string line;
    if (max_length == 0) {
        return line;
    }
    for (;;) {
        unsigned char byte = 0;
        if (read(&byte, 1) == 0) {
            logger_->error("Failed to read: {}", std::strerror(errno));
            return {};
        }
        if (byte == static_cast<unsigned char>(eol)) {
            return line;
        }
        line.push_back(static_cast<char>(byte));
        if (line.size() >= max_length) {
            return line;
        }
    }
}

unsigned long Serial::write(unsigned char const* data, unsigned long length) {
    if (!isOpen()) {
        logger_->warn("Cannot write because not open");
        return 0;
    }
    ssize_t const written = ::write(fd_, data, length);
    if (written < 0) {
        logger_->error("Failed to write: {}", std::strerror(errno));
        return 0;
    }
    return static_cast<unsigned long>(written);
}

bool Serial::flushInput() {
    if (!isOpen()) {
        logger_->warn("Cannot flush because not open");
        return false;
    }
    return ::tcflush(fd_, TCIFLUSH) == 0;
}

bool Serial::flushOutput() {
    if (!isOpen()) {
        logger_->warn("Cannot flush because not open");
        return false;
    }
    return ::tcflush(fd_, TCOFLUSH) == 0;
}

bool Serial::clear() {
    return isOpen() && ::tcflush(fd_, TCIOFLUSH) == 0;
}

unsigned long Serial::available() {
    if (!isOpen()) {
        return 0;
    }
    int count = 0;
    if (::ioctl(fd_, FIONREAD, &count) != 0) {
        return 0;
    }
    return static_cast<unsigned long>(count);
}

}  // namespace velmora::portlink
