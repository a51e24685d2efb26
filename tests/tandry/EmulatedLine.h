#pragma once

// A real Serial port opened on an emulator's pseudo-terminal, with the device's line settings and
// a read time-out, for the end-to-end suites of the beacon system.

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <devsim/PtyDevice.h>
#include <portlink/Serial.h>

namespace velmora::tests {

// Long enough that an emulator thread held up on a busy machine still answers in time; tests that
// wait for a time-out wait this long.
constexpr std::chrono::milliseconds kPortTimeout{300};

inline std::shared_ptr<portlink::Serial> openEmulatedPort(std::string const& path) {
    auto port = std::make_shared<portlink::Serial>(path);
    port->setBaudrate(115200);
    port->setTimeout(kPortTimeout);
    port->open();
    return port;
}

// Output paced like a USB adapter at 115200 baud.
inline devsim::LinePacing adapterPacing() {
    devsim::LinePacing pacing;
    pacing.mode = devsim::LinePacing::Mode::Chunked;
    pacing.baud = 115200;
    return pacing;
}

// Waits until `done` holds, at most `limit`.
template <typename Condition>
bool waitUntil(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(2)) {
    auto const until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace velmora::tests
