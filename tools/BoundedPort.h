#pragma once

// BoundedPort: uwbctl's own layer of the device's port stack (see devices/DevicePort.h). It passes
// every call to the port below, but while a bound is set, reads that start after its deadline
// return nothing, as after a time-out. So a device that sends an endless stream of lines that are
// not the answer (the configuration report is read up to its end line or a time-out) cannot keep
// a command waiting for ever: the exchange ends as if the device had gone silent, and exhausted()
// tells the tool why. The last bytes read are kept for guessing what a device sends.
//
// Failures: as the wrapped port's (see ISerial.h); nothing of its own is logged.
// Threads: as ISerial. The bound is set and cleared while no other thread uses the port;
// recentBytes() on the reading thread only.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <portlink/ForwardingPort.h>

namespace velmora::uwbctl {

class BoundedPort : public portlink::ForwardingPort {
public:
    template <typename Port>
    explicit BoundedPort(std::shared_ptr<Port> port) : ForwardingPort(std::move(port)) {}

    // Reads that start later than `limit` from now return nothing; nullopt removes the bound.
    void bound(std::optional<std::chrono::steady_clock::duration> limit);
    // True when a read was refused because the bound had run out.
    bool exhausted() const { return exhausted_; }
    // Up to the last 64 bytes read, oldest first.
    std::string const& recentBytes() const { return recent_; }

    std::string readline(unsigned long max_length, char eol) override;
    unsigned long read(unsigned char* buffer, unsigned long length) override;

private:
    bool pastDeadline();
    void keepRecent(char const* bytes, std::size_t count);

    std::optional<std::chrono::steady_clock::time_point> deadline_;
    bool exhausted_ = false;
    std::string recent_;
};

}  // namespace velmora::uwbctl
