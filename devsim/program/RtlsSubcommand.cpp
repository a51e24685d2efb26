/*
 * Configures an emulated anchor or tracker from the command line and serves it until a stop
 * signal. Settings go in first, then the ground truth if any of its options was given, and serving
 * comes last because setGroundTruth() has to precede the device's start. True positions flow from
 * the device's serving thread through the observer into the CSV file.
 */
#include <devsim/program/RtlsSubcommand.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include <CLI/CLI.hpp>

#include <devsim/RtlsEmulator.h>
#include <devsim/program/ServeOptions.h>

namespace velmora::devsim {

int runRtls(int argc, char** argv) {
    CLI::App app("Emulates an anchor or a tracker of the UWB real-time location system", argv[0]);
    std::string role = "tracker";
    // 0 means not given: the range check below starts at 1, so a user cannot enter it.
    unsigned update_ms = 0;
    std::string message;
    bool stream = false;
    uint32_t seed = 1;
    FaultSettings faults;
    std::string truth_file;
    // Declared before the device, so that the serving thread has stopped before it closes.
    std::ofstream truth_out;
    ServeOptions serve;
    app.add_option("--role", role, "Device role")
        ->capture_default_str()
        ->check(CLI::IsMember({"tracker", "anchor"}));
    app.add_option("--update-ms", update_ms, "Network update time in ms (default 100)")
        ->check(CLI::Range(1, 60000));
    app.add_option("--message", message, "Tracker message mode (default long)")
        ->check(CLI::IsMember({"long", "short"}));
    app.add_flag("--stream", stream, "Start with the tracker stream on");
    app.add_option("--seed", seed, "Seed of the measurement noise")->capture_default_str();
    auto* noise = app.add_option("--noise-mm", faults.noise_mm,
                                 "Walk the tracker with ground truth; position noise, standard "
                                 "deviation per axis in mm")
                      ->check(CLI::Range(0.0, 10000.0));
    auto* jumps = app.add_option("--jumps", faults.jump_percent,
                                 "Walk the tracker; share of frames with a jump of 0.3 to 3 m, %")
                      ->check(CLI::Range(0.0, 100.0));
    auto* dropouts = app.add_option("--dropouts", faults.dropout_percent,
                                    "Walk the tracker; share of frames without a position (N/A), %")
                         ->check(CLI::Range(0.0, 100.0));
    auto* truth = app.add_option("--truth", truth_file,
                                 "Walk the tracker and write the true position of every frame "
                                 "to this CSV file (seq,time,x_mm,y_mm,z_mm)");
    addServeOptions(app, serve);
    CLI11_PARSE(app, argc, argv);

    RtlsEmulator device(role == "anchor" ? RtlsEmulator::Role::Anchor : RtlsEmulator::Role::Tracker,
                        seed);
    // Starting from the device's own settings keeps the defaults of the chosen role wherever an
    // option was left out.
    auto settings = device.settings();
    if (update_ms > 0) {
        // The option's upper limit of 60000 fits into 16 bits (65535), so the cast loses nothing.
        settings.update_time_ms = static_cast<uint16_t>(update_ms);
    }
    if (!message.empty()) {
        settings.long_messages = message == "long";
    }
    settings.stream_enabled = stream;
    device.setSettings(settings);

    // Counts decide, not values: `--noise-mm 0` still makes the tracker walk, just without added
    // noise.
    bool const walk = noise->count() + jumps->count() + dropouts->count() + truth->count() > 0;
    if (walk) {
        // Stays empty without --truth, which setGroundTruth() accepts: the tracker then walks and
        // no truth is written.
        RtlsEmulator::TruthObserver observer;
        if (!truth_file.empty()) {
            truth_out.open(truth_file, std::ios::trunc);
            if (!truth_out) {
                std::cerr << "cannot write " << truth_file << ": " << std::strerror(errno) << "\n";
                return 1;
            }
            truth_out << "seq,time,x_mm,y_mm,z_mm\n" << std::flush;
            // Runs on the serving thread, once per line. The stream is captured by reference and
            // has to stay open as long as the device serves.
            observer = [&truth_out](uint32_t sequence, double time_s, Point3 const& p) {
                char row[128];
                std::snprintf(row, sizeof row, "%u,%.3f,%.1f,%.1f,%.1f\n", sequence, time_s, p.x,
                              p.y, p.z);
                // Flushing each row lets a reader follow the file during the run, and rows already
                // written survive an abrupt end.
                truth_out << row << std::flush;
            };
        }
        device.setGroundTruth(faults, std::move(observer));
    }
    return serveUntilStopped(device, serve);
}

}  // namespace velmora::devsim
