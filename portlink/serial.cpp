#include <portlink/Serial.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <portlink/detail/ReadAheadBuffer.h>
#include <portlink/detail/ReadDeadline.h>
#include <portlink/detail/TerminalSettings.h>

namespace velmora::portlink {

namespace {

// Room given at once to a line that spans several reads: a tracker line with four anchor groups
// fits.
constexpr unsigned long kLineRoom = 128;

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
    : logger_("Serial(" + port_name + ")"),
      port_name_(port_name),
      read_ahead_(std::make_unique<ReadAheadBuffer>(kReadAhead)) {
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
    TerminalLine const line{baudrate_, parity_,      bytesize_,
                            stopbits_, flowcontrol_, timeout_enabled_};
    termios const settings = makeTerminalSettings(line, *speed);
    // Neither result is examined: a device that takes no terminal settings still opens.
    ::tcsetattr(fd_, TCSANOW, &settings);
    ::tcflush(fd_, TCIFLUSH);
    dropReadAhead();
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
    dropReadAhead();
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
        unsigned long total = takeReadAhead(buffer, length);
        if (total < length) {
            long const got = fillReadAhead();
            if ((got < 0 && errno != EAGAIN) || got == 0) {
                device_lost_ = true;
            }
            total += takeReadAhead(buffer + total, length - total);
        }
        return total;
    }
    return readTimed(buffer, length);
}

// Bytes read ahead are handed out first. Once they are used up, the device's queue is empty as
// far as this reader knows, so each further round waits until the device is readable and then
// takes all it holds in one call; the deadline is checked after every such call.
unsigned long Serial::readTimed(unsigned char* buffer, unsigned long length) {
    ReadDeadline const deadline(timeout_, ReadDeadline::Clock::now());
    unsigned long total = takeReadAhead(buffer, length);
    bool hung_up = false;
    for (;;) {
        if (total < length) {
            hung_up = waitReadable(fd_, deadline.timeUntilPassed(ReadDeadline::Clock::now())) ==
                      WaitResult::HungUp;
            long const got = fillReadAhead();
            int lost_errno = 0;
            if (got < 0) {
                if (errno != EAGAIN) {
                    lost_errno = errno;
                } else if (hung_up) {
                    lost_errno = EIO;  // the line hung up but reports no error of its own
                }
            } else if (got == 0) {
                lost_errno = EIO;  // readable yet empty: the device has gone (an unplugged adapter)
            } else {
                total += takeReadAhead(buffer + total, length - total);
            }

            if (lost_errno != 0) {
                device_lost_ = true;
                {
                    ErrnoKeeper const keep;
                    logger_->error("Failed to read: {}", std::strerror(lost_errno));
                }
                // A lost device looks like a silent one: the caller gets control back only when
                // its time-out has run out, never in a tight loop.
                if (auto const left = deadline.timeUntilPassed(ReadDeadline::Clock::now())) {
                    sleepFor(*left);
                }
                errno = lost_errno;
                return total;
            }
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
    auto const end_character = static_cast<unsigned char>(eol);
    auto const room = std::min<unsigned long>(max_length, kLineRoom);
    for (;;) {
        // What was read ahead first; read() waits for more only when that has run dry, and
        // leaves the rest of what it gets read ahead for the next round.
        dropReadAheadIfFlushed();
        auto const ended = read_ahead_->takeLine(line, max_length, end_character);
        read_ahead_size_.store(read_ahead_->size(), std::memory_order_relaxed);
        if (ended != ReadAheadBuffer::LineEnd::NeedMore) {
            return line;
        }
        // A line that spans several reads gets room for a typical line at once instead of
        // growing step by step with each chunk.
        if (line.capacity() < room) {
            line.reserve(room);
        }
        unsigned char byte = 0;
        if (read(&byte, 1) == 0) {
            logger_->error("Failed to read: {}", std::strerror(errno));
            return {};
        }
        if (byte == end_character) {
            return line;
        }
        line.push_back(static_cast<char>(byte));
        if (line.size() >= max_length) {
            return line;
        }
    }
}

// One read(2) of all the device holds, up to the read-ahead's capacity, into the empty read-ahead.
// Returns what read(2) returned, with its errno.
long Serial::fillReadAhead() {
    ssize_t got = 0;
    int error = 0;
    {
        std::lock_guard<std::mutex> const lock(fill_mutex_);
        read_ahead_flushes_.store(flushes_.load(std::memory_order_relaxed),
                                  std::memory_order_relaxed);
        got = read_ahead_->fill([this](unsigned char* data, std::size_t capacity) {
            return ::read(fd_, data, capacity);
        });
        error = errno;
    }
    read_ahead_size_.store(read_ahead_->size(), std::memory_order_relaxed);
    errno = error;
    return static_cast<long>(got);
}

unsigned long Serial::takeReadAhead(unsigned char* buffer, unsigned long length) {
    dropReadAheadIfFlushed();
    std::size_t const taken = read_ahead_->take(buffer, length);
    read_ahead_size_.store(read_ahead_->size(), std::memory_order_relaxed);
    return taken;
}

void Serial::dropReadAheadIfFlushed() {
    if (flushes_.load(std::memory_order_acquire) !=
        read_ahead_flushes_.load(std::memory_order_relaxed)) {
        read_ahead_->clear();
        read_ahead_size_.store(0, std::memory_order_relaxed);
    }
}

// Only while no other call runs (open, close).
void Serial::dropReadAhead() {
    read_ahead_->clear();
    read_ahead_size_.store(0, std::memory_order_relaxed);
    read_ahead_flushes_.store(flushes_.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

// Discards the device's queue and, through the flush count, what the reader has read ahead; under
// the fill lock, so that no fill straddles the flush.
bool Serial::discardInput(int queue_selector) {
    std::lock_guard<std::mutex> const lock(fill_mutex_);
    flushes_.fetch_add(1, std::memory_order_release);
    return ::tcflush(fd_, queue_selector) == 0;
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
    return discardInput(TCIFLUSH);
}

bool Serial::flushOutput() {
    if (!isOpen()) {
        logger_->warn("Cannot flush because not open");
        return false;
    }
    return ::tcflush(fd_, TCOFLUSH) == 0;
}

bool Serial::clear() {
    return isOpen() && discardInput(TCIOFLUSH);
}

unsigned long Serial::available() {
    if (!isOpen()) {
        return 0;
    }
    // Bytes read ahead before the latest flush are gone, even if the reader has not dropped them.
    bool const flushed = flushes_.load(std::memory_order_acquire) !=
                         read_ahead_flushes_.load(std::memory_order_relaxed);
    unsigned long const ahead = flushed ? 0 : read_ahead_size_.load(std::memory_order_relaxed);
    int count = 0;
    if (::ioctl(fd_, FIONREAD, &count) != 0) {
        return ahead;
    }
    return ahead + static_cast<unsigned long>(count);
}

}  // namespace velmora::portlink
