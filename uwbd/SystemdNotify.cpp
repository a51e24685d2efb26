/*
 * Passes the service's state to systemd through sd_notify(), with keep-alives only if the
 * constructor found a watchdog.
 */
#include <uwbd/SystemdNotify.h>

#include <systemd/sd-daemon.h>

#include <cstdint>

namespace velmora::uwbd {

SystemdNotify::SystemdNotify() {
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        // From microseconds to half the time-out in milliseconds: 30000000 gives 15000.
        watchdog_period_ = std::chrono::milliseconds(usec / 2000);
    }
}

void SystemdNotify::ready(std::string const& status) {
    std::string const message = "READY=1\nSTATUS=" + status;
    sd_notify(0, message.c_str());
}

void SystemdNotify::reloading() {
    sd_notify(0, "RELOADING=1");
}

void SystemdNotify::stopping() {
    sd_notify(0, "STOPPING=1");
}

void SystemdNotify::watchdog() {
    if (watchdog_period_) {
        sd_notify(0, "WATCHDOG=1");
    }
}

}  // namespace velmora::uwbd
