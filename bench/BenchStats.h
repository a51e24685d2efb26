#pragma once

// Small measuring helpers shared by the benchmark programs.

#include <dirent.h>
#include <sys/types.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <optional>
#include <string>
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

// Time a thread has run, from the scheduler's statistics: `task` is /proc/<pid>/task/<tid>.
inline std::chrono::nanoseconds taskRunTime(std::string const& task) {
    std::ifstream in(task + "/schedstat");
    long long ns = 0;
    in >> ns;
    return std::chrono::nanoseconds(ns);
}

// Time all threads of another process have run, from the scheduler's statistics; only those
// named `thread_name` (their comm) when one is given.
inline std::chrono::nanoseconds processRunTime(pid_t pid, std::string const& thread_name = {}) {
    std::chrono::nanoseconds total{0};
    std::string const tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = ::opendir(tasks.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            std::string const task = tasks + "/" + entry->d_name;
            std::string name;
            if (!thread_name.empty() &&
                (!std::getline(std::ifstream(task + "/comm"), name) || name != thread_name)) {
                continue;
            }
            total += taskRunTime(task);
        }
        ::closedir(dir);
    }
    return total;
}

// Median and range of the window-by-window ratios of two CPU times sampled in the same windows;
// windows where either side did not run are left out. Nothing when no window is left.
struct Ratio {
    double median = 0;
    double low = 0;
    double high = 0;
};

inline std::optional<Ratio> windowRatio(std::vector<std::chrono::nanoseconds> const& top,
                                        std::vector<std::chrono::nanoseconds> const& bottom) {
    std::vector<double> ratios;
    for (std::size_t w = 0; w < top.size() && w < bottom.size(); ++w) {
        if (top[w].count() > 0 && bottom[w].count() > 0) {
            ratios.push_back(static_cast<double>(top[w].count()) /
                             static_cast<double>(bottom[w].count()));
        }
    }
    if (ratios.empty()) {
        return std::nullopt;
    }
    std::sort(ratios.begin(), ratios.end());
    return Ratio{ratios[ratios.size() / 2], ratios.front(), ratios.back()};
}

// The q-quantile (0..1) of the samples, in microseconds.
inline double quantileMicros(std::vector<std::chrono::nanoseconds> samples, double q) {
    if (samples.empty()) {
        return 0.0;
    }
    std::sort(samples.begin(), samples.end());
    auto const index =
        static_cast<std::size_t>(std::lround(q * static_cast<double>(samples.size() - 1)));
    return static_cast<double>(samples[index].count()) / 1000.0;
}

}  // namespace velmora::bench
