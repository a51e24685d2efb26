#pragma once

// Small measuring helpers shared by the benchmark programs.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace velmora::bench {

inline std::chrono::nanoseconds threadCpuTime() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

inline std::chrono::nanoseconds processCpuTime() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// The q-quantile (0..1) of the samples, in microseconds.
inline double quantileMicros(std::vector<std::chrono::nanoseconds> samples, double q) {
    if (samples.empty()) {
        return 0.0;
    }
    std::sort(samples.begin(), samples.end());
    auto const index = static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
    return static_cast<double>(samples[index].count()) / 1000.0;
}

}  // namespace velmora::bench
