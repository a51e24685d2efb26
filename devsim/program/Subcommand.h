#pragma once

// The subcommands of uwb_devsim: one per emulated device. Each device adds its entry to the table
// in uwb_devsim.cpp and implements `run` in a file of its own, parsing its own options (CLI11) and
// serving with serveUntilStopped() (ServeOptions.h).
//
// `run` gets the arguments after the subcommand's name, with argv[0] set to "uwb_devsim <name>",
// and returns the process's exit code. SIGINT and SIGTERM are blocked in every thread before `run`
// is called; serveUntilStopped() waits for them.

namespace velmora::devsim {

struct Subcommand {
    char const* name;
    char const* summary;
    int (*run)(int argc, char** argv);
};

}  // namespace velmora::devsim
