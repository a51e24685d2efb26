#pragma once

// Telling systemd how the service is doing (Type=notify): ready, reloading, stopping, and the
// watchdog's keep-alive. Outside systemd every call does nothing.
//
// No failures. Threads: call from one thread.

#include <chrono>
#include <optional>
#include <string>

namespace velmora::uwbd {

class SystemdNotify {
public:
    SystemdNotify();

    void ready(std::string const& status);
    void reloading();
    void stopping();
    // Keeps the watchdog quiet; a no-op without one.
    void watchdog();
    // How often watchdog() must be called (half the watchdog's time-out), if there is one.
    std::optional<std::chrono::milliseconds> watchdogPeriod() const { return watchdog_period_; }

private:
    std::optional<std::chrono::milliseconds> watchdog_period_;
};

}  // namespace velmora::uwbd
