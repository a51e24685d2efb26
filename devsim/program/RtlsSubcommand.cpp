#include <devsim/program/RtlsSubcommand.h>

#include <CLI/CLI.hpp>

#include <devsim/RtlsEmulator.h>
#include <devsim/program/ServeOptions.h>

namespace velmora::devsim {

int runRtls(int argc, char** argv) {
    CLI::App app("Emulates an anchor or a tracker of the UWB real-time location system", argv[0]);
    std::string role = "tracker";
    unsigned update_ms = 0;
    std::string message;
    bool stream = false;
    uint32_t seed = 1;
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
    addServeOptions(app, serve);
    CLI11_PARSE(app, argc, argv);

    RtlsEmulator device(role == "anchor" ? RtlsEmulator::Role::Anchor : RtlsEmulator::Role::Tracker,
                        seed);
    auto settings = device.settings();
    if (update_ms > 0) {
        settings.update_time_ms = static_cast<uint16_t>(update_ms);
    }
    if (!message.empty()) {
        settings.long_messages = message == "long";
    }
    settings.stream_enabled = stream;
    device.setSettings(settings);
    return serveUntilStopped(device, serve);
}

}  // namespace velmora::devsim
