#pragma once

// Sets up spdlog's default logger for uwbctl: standard error only, the drivers' whole log with
// --verbose, warnings and errors otherwise. Must run before any port or driver is built, since
// each of their loggers copies the default logger's sinks and level when it is constructed.
//
// A warning or error that repeats (same log, level and text) is shown at most once a second; the
// next one shown, or finishLogging() at the end, says how many were left out in between.

#include <spdlog/spdlog.h>

#include <utility>
#include <vector>

namespace velmora::uwbctl {

void setUpLogging(bool verbose);

// Writes what is still owed: for each repeated line, how many were left out since it was shown.
void finishLogging();

// Holds back the lines of the ports and drivers (every log but uwbctl's own) while it lives, unless
// --verbose asked for the drivers' whole log: a listener tells the stream's health itself (invalid
// frames counted once a second, silence once) instead of the driver's line per frame.
class DriverLogMute {
public:
    DriverLogMute();
    ~DriverLogMute();
    DriverLogMute(DriverLogMute const&) = delete;
    DriverLogMute& operator=(DriverLogMute const&) = delete;
};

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
