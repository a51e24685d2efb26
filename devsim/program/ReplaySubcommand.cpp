/*
 * Checks a capture, derives the line pacing from the options and the capture's header, and plays
 * it through a ReplayDevice until a stop signal. The order matters: the header is read for the
 * default baud rate before the reader is handed to the device.
 */
#include <devsim/program/ReplaySubcommand.h>

#include <iostream>
#include <mutex>

#include <CLI/CLI.hpp>

#include <devsim/ReplayDevice.h>
#include <devsim/program/ServeOptions.h>
#include <portlink/Capture.h>
#include <portlink/CaptureReader.h>

namespace velmora::devsim {

int runReplay(int argc, char** argv) {
    CLI::App app(
        "Replays the device's side of a capture on a pseudo-terminal: at its recorded pace, and "
        "after each recorded host command only once the host has sent the same bytes",
        argv[0]);
    std::string file;
    double speed = 1.0;
    bool fast = false;
    bool loop = false;
    bool ignore_host = false;
    ServeOptions serve;
    app.add_option("FILE", file, "Capture file (uwbctl --record, the console's Record button)")
        ->required();
    auto* speed_option = app.add_option("--speed", speed, "Play the recorded gaps this much faster")
                             ->capture_default_str()
                             ->check(CLI::Range(0.001, 1000000.0));
    // CLI11 refuses --fast together with --speed, so the two pacing fields set below never
    // contradict each other.
    app.add_flag("--fast", fast, "No recorded gaps: as fast as the line allows")
        ->excludes(speed_option);
    app.add_flag("--loop", loop, "Play the capture again each time the port is opened again");
    app.add_flag("--ignore-host", ignore_host,
                 "Play the device's bytes on their recorded timeline from the host's open, without "
                 "waiting for the recorded host bytes (for a host that sends other commands, such "
                 "as uwbctl listening to a capture of uwbd)");
    addServeOptions(app, serve);
    app.footer(
        "Host bytes that differ from the capture are reported on standard error, and the replay "
        "goes on; so is a wait of more than a second for recorded host bytes, naming them and "
        "their line. The file is checked whole before anything is played and then read as it "
        "plays, so a capture of any size takes little memory.\n"
        "Exit status 2: the capture is damaged or cannot be read.\n\nExample:\n"
        "  uwbctl --simulate --record tracker.capture rtls listen --count 200\n"
        "  uwb_devsim replay tracker.capture --link /tmp/tracker &\n"
        "  uwbctl --port /tmp/tracker rtls listen --count 200");
    CLI11_PARSE(app, argc, argv);

    // A damaged file is refused whole before anything plays; then it is read as it plays.
    portlink::CaptureError error;
    auto reader = portlink::CaptureReader::open(file, error);
    // Without a reader the fault is the one open() left in `error`; with one, the file is checked
    // by its path, apart from the reader that will play it. Either way the user gets the same
    // message form and status 2.
    if (auto const fault = reader ? portlink::checkCaptureFile(file) : error) {
        std::cerr << "uwb_devsim replay: " << file << ": " << fault->describe() << std::endl;
        return 2;
    }
    // The option's count tells a typed rate from the default, which a comparison of values could
    // not. A capture whose header says 9600 plays at 9600, unless --baud was given.
    if (app.count("--baud") == 0) {
        serve.baud = reader->header().line.baud;
    }
    portlink::CapturePlayer::Pacing pacing;
    pacing.speed = speed;
    pacing.fast = fast;
    // A baud of 0 stands for no line speed here, so `--pacing none` also frees the player from it,
    // whatever --baud says.
    pacing.baud = serve.pacing == "none" ? 0 : serve.baud;
    pacing.ignore_host = ignore_host;

    ReplayDevice device(std::move(reader), pacing, loop);
    std::mutex report_mutex;
    // The lock keeps each report in one piece should two come at once. The mutex is held by
    // reference, so it has to outlive the last report.
    device.setReporter([&report_mutex](std::string const& line) {
        std::lock_guard<std::mutex> lock(report_mutex);
        std::cerr << "uwb_devsim replay: " << line << std::endl;
    });
    return serveUntilStopped(device, serve);
}

}  // namespace velmora::devsim
