/*
 * Turns SIGINT and SIGTERM into something a loop can poll: once blocked, they stay pending until
 * wait() collects one.
 */
#include <tools/StopSignals.h>

#include <cerrno>
#include <ctime>

namespace velmora::uwbctl {

StopSignals::StopSignals() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
}

StopSignals::~StopSignals() {
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

bool StopSignals::wait(std::chrono::milliseconds limit) {
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
    // 1500 ms becomes 1 s and 500 * 1000000 = 500000000 ns.
    timespec const timeout{static_cast<time_t>(seconds.count()),
                           static_cast<long>((limit - seconds).count()) * 1000000L};
    int result = 0;
    do {
        // A timeout gives -1 with EAGAIN, which ends the loop and makes wait() return false.
        result = sigtimedwait(&signals_, nullptr, &timeout);
    } while (result < 0 && errno == EINTR);
    return result > 0;
}

}  // namespace velmora::uwbctl
