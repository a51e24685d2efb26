#include <devsim/PtyDevice.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

namespace velmora::devsim {

namespace {

timespec toTimespec(std::chrono::nanoseconds duration) {
    if (duration.count() < 0) {
        duration = std::chrono::nanoseconds(0);
    }
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    return timespec{static_cast<time_t>(seconds.count()),
                    static_cast<long>((duration - seconds).count())};
}

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// After a failed read of the master (no port has the line open and no keeper is left), input is
// not polled for this long, so that the thread does not spin on a descriptor that stays readable.
constexpr std::chrono::milliseconds kInputBackoff{10};

}  // namespace

PtyDevice::PtyDevice() {
    char name[256] = {};
    if (::openpty(&master_, &slave_keeper_, name, nullptr, nullptr) != 0) {
        throw std::system_error(errno, std::generic_category(), "openpty");
    }
    // Raw at once: a cooked slave would echo the emulator's own output back to it as input.
    termios tio{};
    ::tcgetattr(slave_keeper_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave_keeper_, TCSANOW, &tio);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_keeper_, F_SETFD, FD_CLOEXEC);
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        int const error = errno;
        closeFd(master_);
        closeFd(slave_keeper_);
        throw std::system_error(error, std::generic_category(), "pipe2");
    }
    wake_read_ = pipe_fds[0];
    wake_write_ = pipe_fds[1];
    path_ = name;
    // Opens and closes of the slave tell whether a port holds the device; the keeper opened it
    // before the watch, so it is not counted.
    open_watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (open_watch_ >= 0 &&
        ::inotify_add_watch(open_watch_, path_.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        closeFd(open_watch_);
    }
}

PtyDevice::~PtyDevice() {
    stop();
    if (!link_.empty()) {
        char target[256] = {};
        ssize_t const n = ::readlink(link_.c_str(), target, sizeof target - 1);
        if (n > 0 && path_ == std::string(target, static_cast<std::size_t>(n))) {
            ::unlink(link_.c_str());
        }
    }
    closeFd(master_);
    closeFd(slave_keeper_);
    closeFd(wake_read_);
    closeFd(wake_write_);
    closeFd(open_watch_);
}

bool PtyDevice::makeLink(std::string const& link) {
    struct stat info {};
    if (::lstat(link.c_str(), &info) == 0) {
        if (!S_ISLNK(info.st_mode) || ::unlink(link.c_str()) != 0) {
            return false;
        }
    }
    if (::symlink(path_.c_str(), link.c_str()) != 0) {
        return false;
    }
    link_ = link;
    return true;
}

void PtyDevice::start() {
    if (thread_.joinable()) {
        return;
    }
    stop_.store(false);
    thread_ = std::thread([this] { serve(); });
}

void PtyDevice::stop() {
    if (!thread_.joinable()) {
        return;
    }
    stop_.store(true);
    wake();
    thread_.join();
}

PtyDevice::MessageId PtyDevice::sendAt(Bytes bytes, SteadyClock::time_point when) {
    MessageId id = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        id = next_id_++;
        if (hang_up_requested_) {
            return id;
        }
        queued_bytes_ += bytes.size();
        queue_.push_back(Message{std::move(bytes), 0, when, id});
    }
    wake();
    return id;
}

void PtyDevice::discardOutput() {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.clear();
    queued_bytes_ = 0;
}

std::size_t PtyDevice::queuedBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queued_bytes_;
}

bool PtyDevice::outputPending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !queue_.empty() || chunk_in_flight_;
}

void PtyDevice::hangUp() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hang_up_requested_ = true;
        queue_.clear();
        queued_bytes_ = 0;
    }
    if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) {
        wake();  // the serving thread closes the master itself, so it never polls a closed fd
        while (!hung_up_.load()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    } else if (master_ >= 0) {
        closeMaster();
    }
}

void PtyDevice::setPacing(LinePacing pacing) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pacing_ = pacing;
    }
    wake();
}

LinePacing PtyDevice::pacing() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pacing_;
}

void PtyDevice::setTickPeriod(std::chrono::microseconds period) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tick_period_ = period;
    }
    wake();
}

void PtyDevice::tickAt(SteadyClock::time_point when) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tick_at_ = when;
    }
    wake();
}

std::chrono::microseconds PtyDevice::tickPeriod() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tick_period_;
}

std::chrono::nanoseconds PtyDevice::servingThreadCpuTime() {
    if (!thread_.joinable()) {
        return std::chrono::nanoseconds(0);
    }
    clockid_t clock{};
    timespec ts{};
    if (::pthread_getcpuclockid(thread_.native_handle(), &clock) != 0 ||
        ::clock_gettime(clock, &ts) != 0) {
        return std::chrono::nanoseconds(0);
    }
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

void PtyDevice::wake() {
    uint8_t const byte = 1;
    // A full pipe already holds a wake-up; nothing is lost when this write fails.
    [[maybe_unused]] ssize_t const n = ::write(wake_write_, &byte, 1);
}

void PtyDevice::closeMaster() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        chunk_in_flight_ = false;
    }
    closeFd(master_);
    hung_up_.store(true);
}

void PtyDevice::serve() {
    // Wake-ups within a microsecond of their time: pacing at 115200 baud deals in 87 µs bytes.
    ::prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
    std::chrono::microseconds active_period{0};
    SteadyClock::time_point input_paused_until{};

    while (!stop_.load()) {
        auto const now = SteadyClock::now();
        bool hang_up = false;
        std::chrono::microseconds period{0};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            hang_up = hang_up_requested_;
            period = tick_period_;
        }
        if (hang_up && master_ >= 0) {
            closeMaster();
        }
        if (master_ < 0) {
            // The line is gone: only a stop can come now.
            pollfd pfd{wake_read_, POLLIN, 0};
            ::ppoll(&pfd, 1, nullptr, nullptr);
            drainWakeUps();
            continue;
        }

        // Take input, then schedule output and ticks.
        deliverDueInput(now);
        if (!chunk_in_flight_) {
            takeChunk(now);
        }
        bool wait_writable = false;
        if (chunk_in_flight_ && now >= chunk_.due) {
            if (writeChunk()) {
                line_busy_ = true;
                continue;  // the next chunk may be due at once
            }
            wait_writable = true;
        }
        if (period != active_period) {
            active_period = period;
            next_tick_ = now + period;
        }
        if (takeDueTickAt(now)) {
            onTick(now);
            continue;
        }
        // Without a port that reads them, ticks wait (in ppoll, for the next open).
        bool const ticking = active_period.count() > 0 && (!ticks_need_host_ || hostPresent());
        if (ticking && now >= next_tick_) {
            onTick(now);
            next_tick_ += active_period;
            if (next_tick_ <= now) {
                next_tick_ = now + active_period;  // fell behind: skip, never burst
            }
            continue;
        }

        // Sleep until the next wake-up, new input or a wake from another thread.
        bool const poll_input = now >= input_paused_until;
        auto const until =
            nextWakeUp(ticking ? active_period : std::chrono::microseconds(0), wait_writable,
                       poll_input ? std::nullopt : std::optional(input_paused_until));
        pollfd fds[3] = {{wake_read_, POLLIN, 0}, {master_, 0, 0}, {open_watch_, POLLIN, 0}};
        fds[1].events =
            static_cast<short>((poll_input ? POLLIN : 0) | (wait_writable ? POLLOUT : 0));
        timespec ts{};
        if (until) {
            ts = toTimespec(*until - SteadyClock::now());
        }
        int const ready = ::ppoll(fds, 3, until ? &ts : nullptr, nullptr);
        if (ready <= 0) {
            continue;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            drainWakeUps();
        }
        if ((fds[2].revents & POLLIN) != 0) {
            takeOpenEvents(SteadyClock::now());
        }
        if (poll_input && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !readInput()) {
            input_paused_until = SteadyClock::now() + kInputBackoff;
        }
    }
}

void PtyDevice::drainWakeUps() {
    uint8_t drain[64];
    while (::read(wake_read_, drain, sizeof drain) > 0) {
    }
}

void PtyDevice::deliverDueInput(SteadyClock::time_point now) {
    // Input reaches the device once its bytes have crossed the line.
    while (!input_queue_.empty() && input_queue_.front().due <= now) {
        Bytes const bytes = std::move(input_queue_.front().bytes);
        // The device answers from the moment the last byte arrived, not from when this thread
        // woke up to hand it over.
        answer_line_from_ = input_queue_.front().due;
        input_queue_.pop_front();
        onInput(bytes.data(), bytes.size());
    }
}

std::optional<SteadyClock::time_point> PtyDevice::nextWakeUp(
    std::chrono::microseconds active_period, bool wait_writable,
    std::optional<SteadyClock::time_point> input_paused_until) {
    std::optional<SteadyClock::time_point> until;
    auto const earliest = [&until](SteadyClock::time_point t) {
        if (!until || t < *until) {
            until = t;
        }
    };
    if (active_period.count() > 0) {
        earliest(next_tick_);
    }
    if (chunk_in_flight_ && !wait_writable) {
        earliest(chunk_.due);
    }
    if (!chunk_in_flight_) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!queue_.empty()) {
            earliest(queue_.front().not_before);
        }
    }
    if (!input_queue_.empty()) {
        earliest(input_queue_.front().due);
    }
    if (input_paused_until) {
        earliest(*input_paused_until);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (tick_at_) {
            earliest(*tick_at_);
        }
    }
    return until;
}

bool PtyDevice::takeDueTickAt(SteadyClock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!tick_at_ || *tick_at_ > now) {
        return false;
    }
    tick_at_.reset();
    return true;
}

void PtyDevice::takeOpenEvents(SteadyClock::time_point now) {
    if (open_watch_ < 0) {
        return;
    }
    // Two opens that come before this thread reads the first may be merged into one event, so the
    // count errs toward "nobody" only after such a burst; ports open the device one at a time.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        ssize_t const n = ::read(open_watch_, buffer, sizeof buffer);
        if (n <= 0) {
            return;
        }
        for (ssize_t offset = 0; offset < n;) {
            inotify_event event{};
            std::memcpy(&event, buffer + offset, sizeof event);
            if ((event.mask & IN_Q_OVERFLOW) != 0) {
                opens_lost_.store(true);
            }
            if ((event.mask & IN_OPEN) != 0) {
                host_opens_.fetch_add(1);
                onHostOpened(now);
            }
            if ((event.mask & IN_CLOSE) != 0 && host_opens_.load() > 0) {
                host_opens_.fetch_sub(1);
            }
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        }
    }
}

bool PtyDevice::readInput() {
    uint8_t buffer[4096];
    ssize_t const n = ::read(master_, buffer, sizeof buffer);
    if (n > 0) {
        takeOpenEvents(SteadyClock::now());  // the port opened the device before it wrote
        auto const count = static_cast<std::size_t>(n);
        auto const arrived = SteadyClock::now();
        auto const line_time = pacing().lineTime(count);
        if (line_time.count() == 0 && input_queue_.empty()) {
            onInput(buffer, count);
        } else {
            input_line_free_at_ = std::max(arrived, input_line_free_at_) + line_time;
            input_queue_.push_back(Input{Bytes(buffer, buffer + count), input_line_free_at_});
        }
        return true;
    }
    // Nothing more to read for now (EAGAIN) is no failure.
    return n < 0 && errno == EAGAIN;
}

void PtyDevice::takeChunk(SteadyClock::time_point now) {
    bool const line_busy = line_busy_;
    line_busy_ = false;
    SteadyClock::time_point const idle_from = answer_line_from_.value_or(now);
    answer_line_from_.reset();
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty() || queue_.front().not_before > now) {
        return;
    }
    std::size_t const limit = pacing_.chunkLimit();
    chunk_.bytes.clear();
    chunk_.completes.clear();
    chunk_.written = 0;
    while (!queue_.empty() && chunk_.bytes.size() < limit && queue_.front().not_before <= now) {
        Message& head = queue_.front();
        std::size_t const take =
            std::min(limit - chunk_.bytes.size(), head.bytes.size() - head.offset);
        auto const from = head.bytes.begin() + static_cast<std::ptrdiff_t>(head.offset);
        chunk_.bytes.insert(chunk_.bytes.end(), from, from + static_cast<std::ptrdiff_t>(take));
        head.offset += take;
        queued_bytes_ -= take;
        if (head.offset == head.bytes.size()) {
            chunk_.completes.push_back(head.id);
            queue_.pop_front();
        }
    }
    // Back to back while the line is busy: a chunk taken right after the previous one starts when
    // that one ended, even if this thread woke late, so that the line keeps its average speed.
    SteadyClock::time_point const start =
        line_busy ? line_free_at_ : std::max(idle_from, line_free_at_);
    chunk_.due = start + pacing_.lineTime(chunk_.bytes.size());
    line_free_at_ = chunk_.due;
    chunk_in_flight_ = true;
}

bool PtyDevice::writeChunk() {
    while (chunk_.written < chunk_.bytes.size()) {
        ssize_t const n = ::write(master_, chunk_.bytes.data() + chunk_.written,
                                  chunk_.bytes.size() - chunk_.written);
        if (n > 0) {
            chunk_.written += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            return false;  // the port's input is full: wait until it drains
        } else {
            break;  // the line is gone; the chunk is lost as on a real line
        }
    }
    auto const written_at = SteadyClock::now();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        chunk_in_flight_ = false;
    }
    if (observer_) {
        for (MessageId const id : chunk_.completes) {
            observer_(id, written_at);
        }
    }
    if (!chunk_.completes.empty()) {
        onOutputWritten();
    }
    return true;
}

}  // namespace velmora::devsim
