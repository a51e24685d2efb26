#include <devsim/ReplayDevice.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>

namespace velmora::devsim {

namespace {

// Often enough that an answer waits at most this long after the host's open or command is seen.
constexpr std::chrono::microseconds kTick{1000};

}  // namespace

ReplayDevice::ReplayDevice(portlink::Capture capture, portlink::CapturePlayer::Pacing pacing,
                           bool loop)
    : player_(std::move(capture), pacing), loop_(loop) {
    inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd_ >= 0 && ::inotify_add_watch(inotify_fd_, devicePath().c_str(), IN_OPEN) < 0) {
        ::close(inotify_fd_);
        inotify_fd_ = -1;
    }
    if (inotify_fd_ < 0) {
        player_.hostOpened(SteadyClock::now());
    }
    setTickPeriod(kTick);
}

ReplayDevice::~ReplayDevice() {
    stop();
    if (inotify_fd_ >= 0) {
        ::close(inotify_fd_);
    }
}

void ReplayDevice::report(std::string const& line) {
    if (reporter_) {
        reporter_(line);
    }
}

void ReplayDevice::onInput(uint8_t const* data, std::size_t count) {
    auto const now = SteadyClock::now();
    takeOpenEvents(now);  // the host opened the port before it wrote
    player_.hostWrote(data, count, now);
    pump(now);
}

void ReplayDevice::onTick(SteadyClock::time_point now) {
    takeOpenEvents(now);
    pump(now);
}

void ReplayDevice::takeOpenEvents(SteadyClock::time_point now) {
    if (inotify_fd_ < 0) {
        return;
    }
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        ssize_t const n = ::read(inotify_fd_, buffer, sizeof buffer);
        if (n <= 0) {
            return;
        }
        for (ssize_t offset = 0; offset < n;) {
            inotify_event event{};
            std::memcpy(&event, buffer + offset, sizeof event);
            if ((event.mask & IN_OPEN) != 0) {
                player_.hostOpened(now);
            }
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        }
    }
}

void ReplayDevice::pump(SteadyClock::time_point now) {
    for (auto& output : player_.advance(now)) {
        sendAt(std::move(output.bytes), output.due);
    }
    for (auto const& mismatch : player_.takeMismatches()) {
        report(mismatch.describe());
    }
    if (player_.finished() && !ended_) {
        // Afterwards the device stays silent; host bytes that come later are still reported.
        ended_ = true;
        passes_.fetch_add(1);
        report("played the whole capture (" + std::to_string(player_.capture().records.size()) +
               " records)" + (loop_ ? "; again from the start at the next open" : ""));
        if (loop_) {
            player_.restart();
            ended_ = false;
        }
    }
}

}  // namespace velmora::devsim
