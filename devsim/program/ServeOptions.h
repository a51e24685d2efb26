#pragma once

// Options every emulator program shares (--link, --baud, --pacing) and the serving loop of a
// uwb_devsim subcommand.
//
// Failures: serveUntilStopped returns a non-zero exit code and prints the reason on standard
// error when the link cannot be made; otherwise it returns 0 once SIGINT or SIGTERM arrived.
//
// Threads: call serveUntilStopped from the main thread with SIGINT and SIGTERM blocked in every
// thread (uwb_devsim's main does that before any thread starts).

#include <string>

#include <CLI/CLI.hpp>

#include <devsim/LinePacing.h>
#include <devsim/PtyDevice.h>

namespace velmora::devsim {

struct ServeOptions {
    std::string link;
    unsigned baud = 115200;
    std::string pacing = "chunked";
};

// Adds --link, --baud and --pacing to `app`.
void addServeOptions(CLI::App& app, ServeOptions& options);

// Blocks SIGINT and SIGTERM in the calling thread and in every thread it starts afterwards.
void blockStopSignals();

// Applies the pacing, makes the device's ticks wait while no port has it open, makes the link,
// starts the device, prints its path (one line on standard output), serves until SIGINT or SIGTERM
// and stops the device.
int serveUntilStopped(PtyDevice& device, ServeOptions const& options);

}  // namespace velmora::devsim
