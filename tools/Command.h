#pragma once

// Each command group registers its subcommands on the CLI11 app. A subcommand's callback only
// chooses what to run (`action`); main() runs it once the whole command line has been parsed and
// logging has been set up, and turns a CommandFailure into the exit status.

#include <functional>

#include <CLI/CLI.hpp>

#include <tools/GlobalOptions.h>

namespace velmora::uwbctl {

using Action = std::function<void()>;

void addPortsCommand(CLI::App& app, GlobalOptions const& options, Action& action);
void addRtlsCommands(CLI::App& app, GlobalOptions const& options, Action& action);
void addBeaconCommands(CLI::App& app, GlobalOptions const& options, Action& action);
void addRemoteCommands(CLI::App& app, GlobalOptions const& options, Action& action);

}  // namespace velmora::uwbctl
