// uwbctl: every operation of the RTLS, beacon and remote drivers from a shell.

#include <csignal>
#include <iostream>

#include <CLI/CLI.hpp>

#include <control/ControlSocket.h>

#include <tools/CliChecks.h>
#include <tools/Command.h>
#include <tools/CommandFailure.h>
#include <tools/GlobalOptions.h>
#include <tools/Logging.h>

using namespace velmora::uwbctl;

namespace {

void addGlobalOptions(CLI::App& app, GlobalOptions& options) {
    auto* port = app.add_option("-p,--port", options.port,
                                "Serial device: /dev/ttyUSB0, a /dev/serial/by-id name, ...");
    app.add_option("--simulate", options.simulated_role,
                   "Talk to an emulated device started in this process instead of a port; "
                   "for rtls optionally 'anchor' or 'tracker' (default)")
        ->expected(0, 1)
        ->excludes(port);
    auto* uwbd = app.add_option("--uwbd", options.uwbd_socket,
                                "Ask uwbd, which holds the device, at its control socket "
                                "(default: " +
                                    velmora::control::defaultControlSocket(true) + ")")
                     ->expected(0, 1)
                     ->excludes(port);
    app.add_option("--device", options.uwbd_device,
                   "With --uwbd: the device by its name in uwbd's configuration")
        ->needs(uwbd);
    app.add_option("--baud", options.baud, "Line speed: 9600, 19200, 38400, 57600 or 115200")
        ->capture_default_str()
        ->check(supportedBaudRate());
    app.add_option("--timeout", options.timeout_ms, "Time-out of each read from the port, in ms")
        ->capture_default_str()
        ->check(wholeNumberIn(1, 600000));
    app.add_option("--ack-delay", options.ack_delay_ms,
                   "RTLS: pause after each acknowledgement, in ms")
        ->capture_default_str()
        ->check(wholeNumberIn(0, 60000));
    app.set_version_flag("--version", std::string("uwbctl ") + UWBCTL_VERSION);
    app.add_flag("-v,--verbose", options.verbose, "Show the drivers' log on standard error");
    app.add_flag("--json", options.json, "Print data as JSON");
    app.add_option("--record", options.record,
                   "Record every byte to and from the device into this capture file "
                   "(replay it with 'uwb_devsim replay FILE')")
        ->excludes(uwbd);
}

// The command given on the command line as far as it was parsed: "uwbctl rtls set label".
std::string commandPath(CLI::App const& app) {
    std::string path = "uwbctl";
    CLI::App const* group = &app;
    while (!group->get_subcommands().empty()) {
        group = group->get_subcommands().front();
        path += " " + group->get_name();
    }
    return path;
}

// Where to read about the command's arguments.
std::string helpHint(std::string const& path) {
    return "; see '" + path + " --help'";
}

// For a command line that stops at a group ("uwbctl", "uwbctl beacon"): what to add.
std::string missingCommand(CLI::App const& app) {
    std::string const path = commandPath(app);
    return "a command is required after '" + path + "'" + helpHint(path);
}

// Help and the version go to standard output with status 0; a usage error is one line on
// standard error that names the command whose help to read, with status 2.
int parseFailure(CLI::App const& app, CLI::ParseError const& error) {
    if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
        return app.exit(error) == 0 ? kDone : kWrongUsage;
    }
    std::cerr << "uwbctl: " << error.what() << helpHint(commandPath(app)) << std::endl;
    return kWrongUsage;
}

}  // namespace

// The commands' exceptions are caught below; one from setting up the command line is a mistake
// in this program, which is to abort it loudly.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
    // A reader that closes the pipe ends output through a failed write, not through a signal.
    std::signal(SIGPIPE, SIG_IGN);

    GlobalOptions options;
    Action action;
    CLI::App app("uwbctl: configure and read UWB positioning devices on serial lines");
    app.fallthrough();
    app.require_subcommand(0, 1);
    addGlobalOptions(app, options);
    app.footer(
        "Exit status: 0 done, 1 the device refused or did not answer, 2 wrong usage,\n"
        "3 the port could not be opened.\n\n"
        "Examples:\n"
        "  uwbctl ports\n"
        "  uwbctl --port /dev/ttyUSB0 rtls config\n"
        "  uwbctl --simulate rtls listen --count 5 --format csv\n"
        "  uwbctl --port /dev/ttyUSB1 beacon span 1200\n"
        "  uwbctl --simulate remote show --json\n"
        "  uwbctl --uwbd --device tag1 rtls set update-time 200\n\n"
        "A device held by another program is named in the error (exit status 3); a device lost\n"
        "while listening ends the listen with status 1 unless --reconnect is given.");
    addPortsCommand(app, options, action);
    addRtlsCommands(app, options, action);
    addBeaconCommands(app, options, action);
    addRemoteCommands(app, options, action);

    try {
        app.parse(argc, argv);
    } catch (CLI::ParseError const& error) {
        return parseFailure(app, error);
    }
    options.simulate = app.count("--simulate") > 0;
    options.through_uwbd = app.count("--uwbd") > 0;
    if (options.through_uwbd && options.simulate) {
        std::cerr << "uwbctl: --uwbd and --simulate exclude each other" << helpHint("uwbctl")
                  << std::endl;
        return kWrongUsage;
    }
    if (options.through_uwbd && options.uwbd_socket.empty()) {
        options.uwbd_socket = velmora::control::defaultControlSocket(true);
    }
    if (!app.get_subcommands().empty()) {
        options.device_kind = app.get_subcommands().front()->get_name();
    }
    if (!options.simulated_role.empty() && options.simulated_role != "anchor" &&
        options.simulated_role != "tracker") {
        std::cerr << "uwbctl: --simulate takes 'anchor' or 'tracker', not '"
                  << options.simulated_role << "'" << helpHint("uwbctl") << std::endl;
        return kWrongUsage;
    }
    if (!action) {
        std::cerr << "uwbctl: " << missingCommand(app) << std::endl;
        return kWrongUsage;
    }

    setUpLogging(options.verbose);
    int status = kDone;
    try {
        action();
    } catch (CommandFailure const& failure) {
        finishLogging();
        std::cerr << "uwbctl: " << failure.what()
                  << (failure.status() == kWrongUsage ? helpHint(commandPath(app)) : "")
                  << std::endl;
        return failure.status();
    } catch (std::exception const& error) {
        std::cerr << "uwbctl: " << error.what() << std::endl;
        status = kDeviceFailed;
    }
    finishLogging();
    return status;
}
