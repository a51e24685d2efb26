#pragma once

// WatchHub: where a device worker hands what the control socket's watchers see: the device's
// positions and its changes of state, as the same JSON messages that go to the broker.
//
// Threads: any (a session's reading thread, a worker's thread); post() never blocks on a client.

#include <string>

namespace velmora::uwbd {

class WatchHub {
public:
    virtual ~WatchHub() = default;
    // Someone watches `device` (or every device): a message is worth making.
    virtual bool watched(std::string const& device) const = 0;
    virtual void post(std::string const& device, std::string const& message) = 0;
};

}  // namespace velmora::uwbd
