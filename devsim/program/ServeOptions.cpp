/*
 * Gives the subcommands their common serving options and their common life cycle: pacing, link,
 * start, wait for a signal, stop. SIGINT and SIGTERM are taken by sigwait() instead of a handler,
 * so they have to be blocked before any thread starts.
 */
#include <devsim/program/ServeOptions.h>

#include <signal.h>

#include <cstdio>
#include <iostream>

namespace velmora::devsim {

void addServeOptions(CLI::App& app, ServeOptions& options) {
    app.add_option("--link", options.link, "Also reach the device through this symbolic link");
    app.add_option("--baud", options.baud, "Line speed for output pacing")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--pacing", options.pacing,
                   "Output pacing: none, chunked (16-byte chunks at line speed, as a USB "
                   "adapter) or byte (byte by byte at line speed)")
        ->capture_default_str()
        ->check(CLI::IsMember({"none", "chunked", "byte"}));
}

void blockStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Threads created later inherit this mask; one without it could receive the signal and end the
    // process before stop() runs.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int serveUntilStopped(PtyDevice& device, ServeOptions const& options) {
    LinePacing pacing;
    pacing.mode = parsePacingMode(options.pacing).value_or(LinePacing::Mode::Chunked);
    pacing.baud = options.baud;
    device.setPacing(pacing);
    // A stream that no port reads would only fill the line: the device waits for the next open.
    device.setTicksNeedHost(true);
    if (!options.link.empty() && !device.makeLink(options.link)) {
        std::cerr << "cannot make the link " << options.link << '\n';
        return 1;
    }
    device.start();
    // Printed after the start and flushed, so a script can read the path from a pipe and open it.
    std::cout << device.devicePath() << std::endl;

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    int signal_number = 0;
    // A non-zero result is an error, not a signal, so the wait is repeated.
    while (sigwait(&set, &signal_number) != 0) {
    }
    device.stop();
    return 0;
}

}  // namespace velmora::devsim
