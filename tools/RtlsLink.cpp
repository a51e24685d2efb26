/*
 * Joins the command's port to the RTLS exchange that runs on it, and reports failures as the
 * port's device failure.
 */
#include <tools/RtlsLink.h>

#include <operations/Operation.h>

namespace velmora::uwbctl {

// command_port_ is declared before exchange_, so the port exists when the exchange is built on it.
RtlsLink::RtlsLink(GlobalOptions const& options)
    : command_port_(options), exchange_(command_port_.rtlsPort(), options.ack_delay_ms) {}

void RtlsLink::require(bool done, std::string const& what) const {
    if (!done) {
        throw command_port_.deviceFailure(what);
    }
}

void RtlsLink::requireKind(Needs needs, std::string const& what) {
    try {
        exchange_.requireKind(needs, what);
    } catch (operations::OperationError const& error) {
        throw command_port_.deviceFailure(error.what());
    }
}

}  // namespace velmora::uwbctl
