#pragma once

// Operation: one thing a program asks of a device beside reading its positions: read an RTLS
// device's configuration, change one of its settings, set the beacon's span, ... uwbctl runs them
// on the port it opened, uwbd for the clients of its control socket on the port it holds, so both
// check the same arguments, send the same commands and give the same result.
//
// An operation is named after uwbctl's command, "<kind>.<command>" ("rtls.config",
// "rtls.set.update-time", "beacon.span", "remote.show"), and takes that command's arguments as a
// JSON object under their names there ({"ms": 500}; on/off switches as {"state": "on"}). The list
// with every argument is in docs/control.md.
//
// Failures: runOperation throws OperationError: BadRequest for an unknown operation, a missing or
// wrong argument (nothing was sent), DeviceFailed when the device is of the wrong kind, refused or
// did not answer. Threads: the caller's, while nothing else reads the port.

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <devices/BeaconExchange.h>
#include <devices/DeviceKind.h>
#include <devices/WholeLinePort.h>
#include <portlink/ForwardingPort.h>
#include <nlohmann/json.hpp>

namespace velmora::operations {

struct Operation {
    std::string name;
    nlohmann::json args = nlohmann::json::object();
};

// NOLINTNEXTLINE(bugprone-exception-escape): JSON values' moves are not marked noexcept
struct OperationResult {
    std::string text;             // for people: "update time: 500 ms"
    nlohmann::ordered_json data;  // the same for programs: {"update_time_ms": 500}
    // With OperationTarget::read_back: what the device reports after a change (its whole RTLS
    // configuration, the remote's settings, the beacon's information line); null otherwise.
    nlohmann::ordered_json read_back;
};

class OperationError : public std::runtime_error {
public:
    enum class Kind { BadRequest, DeviceFailed };
    OperationError(Kind kind, std::string const& message)
        : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

struct OperationInfo {
    std::string_view name;
    devices::DeviceKind kind;
    bool writes;  // changes the device (switched off by uwbd's `[control] writes = false`)
};

// Every operation, in the order of uwbctl's help.
std::vector<OperationInfo> const& allOperations();
// nullptr for an unknown name.
OperationInfo const* findOperation(std::string_view name);

// The port stack's layers an operation runs on (devices/DevicePort.h); only the layer of the
// operation's kind is used.
struct OperationTarget {
    std::shared_ptr<devices::WholeLinePort> rtls;
    std::shared_ptr<devices::BeaconAnswerPort> beacon;
    std::shared_ptr<portlink::ForwardingPort> remote;
    int ack_delay_ms = 0;  // RTLS: pause after each acknowledgement
    // RTLS: the device is a tracker known to stream (a program reads it): its stream is switched
    // off before the first command and on again at the end, so that no stream line is taken for
    // an answer.
    bool tracker_streaming = false;
    // After a change, ask the device what it now holds and check it against what was set.
    bool read_back = false;
};

// An operation whose arguments have been checked, ready to run on a target.
using PreparedOperation = std::function<OperationResult(OperationTarget const&)>;

// Checks the operation's name and arguments before anything is sent (BadRequest when wrong).
PreparedOperation prepareOperation(Operation const& operation);
// Checks, then runs the operation on the target.
OperationResult runOperation(Operation const& operation, OperationTarget const& target);

}  // namespace velmora::operations
