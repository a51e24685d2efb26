/*
 * Holds the table of known operations and takes a named operation from lookup to its run. The name
 * is looked up first, its device kind picks the prepare function, and that function checks the
 * arguments and returns a callable for the target. Callers can prepare early to find bad requests,
 * or do both steps at once with runOperation.
 */
#include <operations/Operation.h>

#include <operations/BeaconOperations.h>
#include <operations/RtlsOperations.h>

namespace velmora::operations {

using devices::DeviceKind;

// The table is built on the first call and stays unchanged, so pointers into it from findOperation
// remain valid. A name added here also needs its branch in the prepare function for its kind,
// otherwise it is found but still refused there.
std::vector<OperationInfo> const& allOperations() {
    static std::vector<OperationInfo> const operations{
        {"rtls.config", DeviceKind::Rtls, false},
        {"rtls.set.role", DeviceKind::Rtls, true},
        {"rtls.set.label", DeviceKind::Rtls, true},
        {"rtls.set.network-id", DeviceKind::Rtls, true},
        {"rtls.set.update-time", DeviceKind::Rtls, true},
        {"rtls.set.position", DeviceKind::Rtls, true},
        {"rtls.set.height", DeviceKind::Rtls, true},
        {"rtls.set.initiator", DeviceKind::Rtls, true},
        {"rtls.set.aap", DeviceKind::Rtls, true},
        {"rtls.set.led", DeviceKind::Rtls, true},
        {"rtls.set.message", DeviceKind::Rtls, true},
        {"rtls.restart", DeviceKind::Rtls, true},
        {"rtls.stream", DeviceKind::Rtls, true},
        {"beacon.info", DeviceKind::Beacon, false},
        {"beacon.mode", DeviceKind::Beacon, true},
        {"beacon.span", DeviceKind::Beacon, true},
        {"beacon.swap", DeviceKind::Beacon, true},
        {"beacon.ema", DeviceKind::Beacon, true},
        {"beacon.rs485", DeviceKind::Beacon, true},
        {"beacon.slave-id", DeviceKind::Beacon, true},
        {"remote.show", DeviceKind::Remote, false},
        {"remote.buzzer", DeviceKind::Remote, true},
        {"remote.button", DeviceKind::Remote, true},
    };
    return operations;
}

// Names must match in full, and an unknown one gives null, which callers have to check.
OperationInfo const* findOperation(std::string_view name) {
    for (auto const& info : allOperations()) {
        if (info.name == name) {
            return &info;
        }
    }
    return nullptr;
}

PreparedOperation prepareOperation(Operation const& operation) {
    OperationInfo const* info = findOperation(operation.name);
    if (info == nullptr) {
        throw OperationError(OperationError::Kind::BadRequest,
                             "unknown operation '" + operation.name + "'");
    }
    switch (info->kind) {
        case DeviceKind::Rtls:
            return prepareRtlsOperation(info->name, operation.args);
        case DeviceKind::Beacon:
            return prepareBeaconOperation(info->name, operation.args);
        // Leaves the switch for the return below it, so that the function ends in a return on
        // every path.
        case DeviceKind::Remote:
            break;
    }
    return prepareRemoteOperation(info->name, operation.args);
}

OperationResult runOperation(Operation const& operation, OperationTarget const& target) {
    // Preparation finishes before the target is used, so wrong arguments throw without any
    // exchange with the device.
    return prepareOperation(operation)(target);
}

}  // namespace velmora::operations
