/*
 * Turns the command line of two emulators into a configured device and hands it to
 * serveUntilStopped(), whose result becomes the exit status. CLI11_PARSE returns from the function
 * itself on --help or a bad option, so no device exists by then.
 */
#include <devsim/program/BeaconSubcommands.h>

#include <CLI/CLI.hpp>

#include <devsim/BeaconEmulator.h>
#include <devsim/RemoteEmulator.h>
#include <devsim/program/ServeOptions.h>

namespace velmora::devsim {

int runBeaconSubcommand(int argc, char** argv) {
    CLI::App app("Master beacon emulator: reports a remote moving around it", argv[0]);
    ServeOptions serve;
    addServeOptions(app, serve);
    double rate = 50.0;
    bool text = false;
    app.add_option("--rate", rate, "Position reports per second (0: none)")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 10000.0));
    app.add_flag("--text", text, "Start in text output mode (default: binary frames)");
    CLI11_PARSE(app, argc, argv);

    BeaconEmulator beacon;
    // The state is read, changed and written back, so that every field but the output mode keeps
    // the emulator's default.
    auto state = beacon.state();
    state.binary_output = !text;
    beacon.setState(state);
    beacon.setReportRate(rate);
    return serveUntilStopped(beacon, serve);
}

int runRemoteSubcommand(int argc, char** argv) {
    CLI::App app("Remote control emulator: buzzer and button mode", argv[0]);
    ServeOptions serve;
    addServeOptions(app, serve);
    CLI11_PARSE(app, argc, argv);

    RemoteEmulator remote;
    return serveUntilStopped(remote, serve);
}

}  // namespace velmora::devsim
