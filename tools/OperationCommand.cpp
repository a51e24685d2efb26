/*
 * Runs one operation either on a port opened here or through uwbd, and prints its result the same
 * way. chooseOperation() hangs a callback on a subcommand; parsing fires it, which merely stores
 * an action, and the action later collects the arguments and calls runOperationCommand(). Both
 * ways call prepare() first, so an argument it refuses is reported as wrong usage before a port or
 * link is set up.
 */
#include <tools/OperationCommand.h>

#include <control/ControlClient.h>
#include <devices/Emulators.h>

#include <tools/CommandFailure.h>
#include <tools/CommandPort.h>
#include <tools/Output.h>
#include <tools/UwbdLink.h>

namespace velmora::uwbctl {

namespace {

using operations::OperationError;

operations::PreparedOperation prepare(operations::Operation const& operation) {
    try {
        return operations::prepareOperation(operation);
    } catch (OperationError const& error) {
        throw CommandFailure(kWrongUsage, error.what());
    }
}

void runOnPort(GlobalOptions const& options, operations::Operation const& operation) {
    // Checked before the port is opened: a wrong argument is a usage error whatever the port.
    auto const prepared = prepare(operation);
    auto const* info = operations::findOperation(operation.name);
    // The simulated beacon reports positions only for a listen.
    devices::EmulatorOptions const emulator = info->kind == devices::DeviceKind::Beacon
                                                  ? devices::EmulatorOptions{0.0, {}}
                                                  : devices::EmulatorOptions{};
    CommandPort command_port(options, emulator);
    operations::OperationTarget const target{command_port.rtlsPort(), command_port.beaconPort(),
                                             command_port.remotePort(), options.ack_delay_ms,
                                             false};
    operations::OperationResult result;
    try {
        result = prepared(target);
    } catch (OperationError const& error) {
        // The operation can still refuse the request once it runs on the target; that stays a
        // usage error, while other kinds go through the port's deviceFailure().
        if (error.kind() == OperationError::Kind::BadRequest) {
            throw CommandFailure(kWrongUsage, error.what());
        }
        throw command_port.deviceFailure(error.what());
    }
    printResult(options.json, result.text, result.data);
}

}  // namespace

void runOperationCommand(GlobalOptions const& options, operations::Operation const& operation) {
    if (!options.through_uwbd) {
        runOnPort(options, operation);
        return;
    }
    // Called for its check alone: the prepared operation is dropped, since the link is given
    // `operation` itself.
    prepare(operation);
    if (options.uwbd_device.empty()) {
        throw CommandFailure(kWrongUsage,
                             "--uwbd needs --device NAME ('uwbctl --uwbd ports' lists the names)");
    }
    UwbdLink link(options);
    auto const result = link.run(operation);
    printResult(options.json, result.text, result.data);
}

void chooseOperation(CLI::App* command, GlobalOptions const& options, Action& action,
                     std::string name, std::function<nlohmann::json()> arguments) {
    // options and action are held by reference and must outlive the parse and the run; name and
    // arguments are copied into the action, which then does not depend on this callback.
    command->callback([&action, &options, name = std::move(name),
                       arguments = std::move(arguments)] {
        action = [&options, name, arguments] { runOperationCommand(options, {name, arguments()}); };
    });
}

void chooseOperation(CLI::App* command, GlobalOptions const& options, Action& action,
                     std::string name) {
    // An empty object, since a default-constructed json would be null.
    chooseOperation(command, options, action, std::move(name),
                    [] { return nlohmann::json::object(); });
}

}  // namespace velmora::uwbctl
