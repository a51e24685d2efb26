// uwb_devsim: device emulators on pseudo-terminals. `uwb_devsim <device> [options]` prints the
// device path that a port opens and serves until SIGINT or SIGTERM; `uwb_devsim --version` prints
// the program's version.

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <devsim/program/BeaconSubcommands.h>
#include <devsim/program/ReplaySubcommand.h>
#include <devsim/program/RtlsSubcommand.h>
#include <devsim/program/ServeOptions.h>
#include <devsim/program/Subcommand.h>

namespace {

using velmora::devsim::Subcommand;

// One line per emulated device.
std::vector<Subcommand> const kSubcommands = {
    {"rtls", "an anchor or a tracker of the UWB real-time location system",
     velmora::devsim::runRtls},
    {"beacon", "master beacon reporting a moving remote", velmora::devsim::runBeaconSubcommand},
    {"remote", "remote control (buzzer, button mode)", velmora::devsim::runRemoteSubcommand},
    {"replay", "the device's side of a recorded session (a capture file)",
     velmora::devsim::runReplay},
};

void printUsage(std::ostream& out) {
    out << "Usage: uwb_devsim <device> [options]   (uwb_devsim <device> --help for its options)\n"
           "       uwb_devsim --version\n"
           "Devices:\n";
    for (auto const& subcommand : kSubcommands) {
        out << "  " << subcommand.name << "\t" << subcommand.summary << '\n';
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread exists, so that only sigwait in the main thread sees the stop signals.
    velmora::devsim::blockStopSignals();
    if (argc < 2) {
        printUsage(std::cerr);
        return 2;
    }
    std::string const name = argv[1];
    if (name == "--help" || name == "-h") {
        printUsage(std::cout);
        return 0;
    }
    if (name == "--version") {
        std::cout << "uwb_devsim " << VELMORA_VERSION << '\n';
        return 0;
    }
    for (auto const& subcommand : kSubcommands) {
        if (name == subcommand.name) {
            std::string program = std::string("uwb_devsim ") + subcommand.name;
            std::vector<char*> args;
            args.push_back(program.data());
            for (int i = 2; i < argc; ++i) {
                args.push_back(argv[i]);
            }
            return subcommand.run(static_cast<int>(args.size()), args.data());
        }
    }
    std::cerr << "uwb_devsim: unknown device '" << name << "'\n";
    printUsage(std::cerr);
    return 2;
}
