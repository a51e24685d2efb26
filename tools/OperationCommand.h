#pragma once

// Running one device operation (operations/Operation.h) as a uwbctl command: on the port that
// --port or --simulate gives, or, with --uwbd, through uwbd, which holds the device and runs the
// same operation on it between its frames. Either way the same result is printed.
//
// Failures: throws CommandFailure: wrong usage (2) for wrong arguments, an unknown device or an
// operation uwbd does not allow; the device failure (1); the port failure (3), also when uwbd
// cannot be reached.

#include <functional>
#include <string>

#include <operations/Operation.h>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <tools/Command.h>
#include <tools/GlobalOptions.h>

namespace velmora::uwbctl {

void runOperationCommand(GlobalOptions const& options, operations::Operation const& operation);

// Makes the operation `name` the command's action; `arguments` makes its arguments from the
// parsed command line when the command runs.
void chooseOperation(CLI::App* command, GlobalOptions const& options, Action& action,
                     std::string name, std::function<nlohmann::json()> arguments);
// The same for an operation without arguments.
void chooseOperation(CLI::App* command, GlobalOptions const& options, Action& action,
                     std::string name);

}  // namespace velmora::uwbctl
