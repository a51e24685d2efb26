#pragma once

// Sets up spdlog's default logger for uwbctl: standard error only, the drivers' whole log with
// --verbose, warnings and errors otherwise. Must run before any port or driver is built, since
// each of their loggers copies the default logger's sinks and level when it is constructed.

#include <spdlog/spdlog.h>

#include <utility>
#include <vector>

namespace velmora::uwbctl {

void setUpLogging(bool verbose);

// Holds back every line on standard error while it lives: uwbctl reports a failed open in one line
// of its own, so the port's own lines about it would only repeat it.
class SilencedLog {
public:
    SilencedLog();
    ~SilencedLog();
    SilencedLog(SilencedLog const&) = delete;
    SilencedLog& operator=(SilencedLog const&) = delete;

private:
    std::vector<std::pair<spdlog::sink_ptr, spdlog::level::level_enum>> saved_;
};

}  // namespace velmora::uwbctl
