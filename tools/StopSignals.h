#pragma once

// SIGINT and SIGTERM as a request to stop listening. While a StopSignals lives, the two signals
// are blocked in the calling thread and in every thread it starts; wait() takes them with
// sigtimedwait, so Ctrl-C ends a listen loop instead of the process. The destructor restores the
// previous signal mask.
//
// Threads: build it on the main thread before starting the threads that must not receive the
// signals (the emulator, the stream thread). No failures.

#include <signal.h>

#include <chrono>

namespace velmora::uwbctl {

class StopSignals {
public:
    StopSignals();
    ~StopSignals();

    StopSignals(StopSignals const&) = delete;
    StopSignals& operator=(StopSignals const&) = delete;

    // True when a stop signal arrived within `limit` (0: only look).
    bool wait(std::chrono::milliseconds limit);

private:
    sigset_t signals_;
    sigset_t previous_;
};

}  // namespace velmora::uwbctl
