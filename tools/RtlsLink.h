#pragma once

// RtlsLink: the port and the RTLS driver on it, for one uwbctl command that does more than one
// operation (listening): the exchange of operations/RtlsExchange.h on the command's port, its
// failures turned into the command port's device failure (exit 1).
//
// Threads: the command's main thread (the driver's stream thread apart).

#include <memory>
#include <string>

#include <anchornet/RtlsDevice.h>
#include <operations/RtlsExchange.h>

#include <tools/CommandPort.h>
#include <tools/GlobalOptions.h>

namespace velmora::uwbctl {

using operations::Needs;

class RtlsLink {
public:
    explicit RtlsLink(GlobalOptions const& options);

    RtlsDevice& device() { return exchange_.device(); }
    std::shared_ptr<RtlsDevice> const& driver() const { return exchange_.driver(); }
    CommandPort& commandPort() { return command_port_; }
    void unbound() { command_port_.unbound(); }

    void require(bool done, std::string const& what) const;
    // See RtlsExchange.
    void requireKind(Needs needs, std::string const& what);
    bool quieted() const { return exchange_.quieted(); }

private:
    CommandPort command_port_;
    operations::RtlsExchange exchange_;
};

}  // namespace velmora::uwbctl
