#pragma once

// The tracker the uwbd benches read: an emulator streaming long messages (four anchor groups) at
// `update_ms`, paced like a 115200-baud port, reachable at the symbolic link `link`.

#include <cstdint>
#include <memory>
#include <string>

#include <devsim/RtlsEmulator.h>

namespace velmora::bench {

inline std::unique_ptr<devsim::RtlsEmulator> streamingTracker(std::string const& link,
                                                              uint32_t update_ms, uint32_t seed) {
    auto emulator =
        std::make_unique<devsim::RtlsEmulator>(devsim::RtlsEmulator::Role::Tracker, seed);
    auto settings = emulator->settings();
    settings.update_time_ms = update_ms;
    settings.long_messages = true;
    settings.stream_enabled = true;
    emulator->setSettings(settings);
    emulator->setPacing({devsim::LinePacing::Mode::Chunked, 115200});
    emulator->start();
    emulator->makeLink(link);
    return emulator;
}

}  // namespace velmora::bench
