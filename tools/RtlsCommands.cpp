// uwbctl rtls ...: an RTLS anchor's or tracker's settings, restart and tracker stream.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include <tools/CliChecks.h>
#include <tools/Command.h>
#include <tools/Listen.h>
#include <tools/OperationCommand.h>
#include <tools/Output.h>

namespace velmora::uwbctl {

namespace {

// One object holds the values of every rtls subcommand, since at most one is chosen per command
// line. The zeros are mere starting values: the options bound to the numbers are required, so
// parsing fails before an unset one is used. `listen` is filled through the option helpers called
// in addRtlsCommands().
struct RtlsArguments {
    std::string role;
    unsigned priority = 0;
    std::string label;
    std::string network_id;
    unsigned update_time_ms = 0;
    int32_t x = 0, y = 0, z = 0;
    int32_t height = 0;
    std::string initiator;
    std::string aap;
    std::string led;
    std::string message;
    std::string stream;
    ListenOptions listen;
};

// Makes one `rtls set` subcommand and returns it so that the caller can bind its values. `example`
// is what follows `rtls set` in the help, so it must repeat the name: "label A2B" gives "uwbctl
// --port /dev/ttyUSB0 rtls set label A2B".
CLI::App* addSetCommand(CLI::App& set, std::string const& name, std::string const& help,
                        std::string const& example) {
    auto* command = set.add_subcommand(name, help);
    command->footer("Example:\n  uwbctl --port /dev/ttyUSB0 rtls set " + example);
    return command;
}

// Settings of any device: its role, label, network and update time.
void addDeviceSettings(CLI::App& set, GlobalOptions const& options, Action& action,
                       std::shared_ptr<RtlsArguments> const& args) {
    auto* role =
        addSetCommand(set, "role", "Make the device an anchor or a tracker", "role tracker 2");
    role->add_option("role", args->role, "anchor or tracker")
        ->required()
        ->check(CLI::IsMember({"anchor", "tracker"}));
    // The upper bound 0xFFFF is the 65535 of the help text; keep the two in step. Both values are
    // required, so a role cannot be set without a priority.
    role->add_option("priority", args->priority, "device priority, 0 to 65535")
        ->required()
        ->check(wholeNumberIn(0, 0xFFFF));
    // The lambda copies the shared pointer and reads the values when the action runs: "role
    // tracker 2" becomes {"role":"tracker","priority":2}, with the priority as a JSON number.
    chooseOperation(role, options, action, "rtls.set.role", [args] {
        return nlohmann::json{{"role", args->role}, {"priority", args->priority}};
    });

    auto* label = addSetCommand(set, "label", "Set the device label (hexadecimal)", "label A2B");
    // Bound as text with no check here: "A2B" goes into the arguments as typed, so reading it as
    // hexadecimal is left to the operation.
    label->add_option("label", args->label, "0 to FFFF, hexadecimal")->required();
    chooseOperation(label, options, action, "rtls.set.label", [args] {
        return nlohmann::json{{"label", args->label}};
    });

    auto* network =
        addSetCommand(set, "network-id", "Set the network ID (hexadecimal)", "network-id FF");
    network->add_option("id", args->network_id, "0 to FFFF, hexadecimal")->required();
    chooseOperation(network, options, action, "rtls.set.network-id", [args] {
        return nlohmann::json{{"id", args->network_id}};
    });

    auto* update = addSetCommand(set, "update-time",
                                 "Set the network update time in ms (100 to 60000, steps of 100)",
                                 "update-time 500");
    // The check gets the two bounds; the steps of 100 are not part of it, so 250 passes on into
    // the operation's arguments.
    update->add_option("ms", args->update_time_ms, "milliseconds")
        ->required()
        ->check(wholeNumberIn(100, 60000));
    chooseOperation(update, options, action, "rtls.set.update-time", [args] {
        return nlohmann::json{{"ms", args->update_time_ms}};
    });
}

// Settings that only an anchor takes.
void addAnchorSettings(CLI::App& set, GlobalOptions const& options, Action& action,
                       std::shared_ptr<RtlsArguments> const& args) {
    // One validator serves both switches below; check() stores a copy in the option, so the local
    // may go out of scope.
    auto on_off = CLI::IsMember({"on", "off"});
    auto* position = addSetCommand(set, "position", "Set an anchor's position x y z in mm",
                                   "position 1000 -2000 1500");
    // Positional options fill in the order they are added, so these lines fix the order on the
    // command line: "1000 -2000 1500" gives x 1000, y -2000, z 1500. All three are required, which
    // keeps part of a position from being sent with zeros for the rest.
    position->add_option("x", args->x, "mm")->required();
    position->add_option("y", args->y, "mm")->required();
    position->add_option("z", args->z, "mm")->required();
    chooseOperation(position, options, action, "rtls.set.position", [args] {
        return nlohmann::json{{"x", args->x}, {"y", args->y}, {"z", args->z}};
    });

    auto* height = addSetCommand(
        set, "height", "Set an anchor's height for auto anchor positioning, in mm", "height 1500");
    height->add_option("mm", args->height, "mm")->required();
    chooseOperation(height, options, action, "rtls.set.height", [args] {
        return nlohmann::json{{"mm", args->height}};
    });

    auto* initiator =
        addSetCommand(set, "initiator", "Switch an anchor's initiator mode", "initiator on");
    initiator->add_option("state", args->initiator, "on or off")->required()->check(on_off);
    // The state stays the text "on" or "off"; it is not turned into a JSON boolean, here or in the
    // other switches.
    chooseOperation(initiator, options, action, "rtls.set.initiator", [args] {
        return nlohmann::json{{"state", args->initiator}};
    });

    auto* aap = addSetCommand(set, "aap", "Switch an anchor's auto anchor positioning", "aap off");
    aap->add_option("state", args->aap, "on or off")->required()->check(on_off);
    chooseOperation(aap, options, action, "rtls.set.aap", [args] {
        return nlohmann::json{{"state", args->aap}};
    });
}

// The LED and the tracker's message mode.
void addSwitchSettings(CLI::App& set, GlobalOptions const& options, Action& action,
                       std::shared_ptr<RtlsArguments> const& args) {
    auto on_off = CLI::IsMember({"on", "off"});
    auto* led = addSetCommand(set, "led", "Switch the LED", "led off");
    led->add_option("state", args->led, "on or off")->required()->check(on_off);
    chooseOperation(led, options, action, "rtls.set.led", [args] {
        return nlohmann::json{{"state", args->led}};
    });

    auto* message = addSetCommand(set, "message", "Set a tracker's message mode: short or long",
                                  "message long");
    // This value is sent under "mode", not under "state" like the LED's; the key has to match what
    // rtls.set.message reads.
    message->add_option("mode", args->message, "short or long")
        ->required()
        ->check(CLI::IsMember({"short", "long"}));
    chooseOperation(message, options, action, "rtls.set.message", [args] {
        return nlohmann::json{{"mode", args->message}};
    });
}

void addSetCommands(CLI::App& rtls, GlobalOptions const& options, Action& action,
                    std::shared_ptr<RtlsArguments> const& args) {
    auto* set = rtls.add_subcommand("set", "Change one setting of the device");
    // The minimum of 0 lets a bare "rtls set" parse without an action being chosen; the maximum of
    // 1 keeps a run to one setting.
    set->require_subcommand(0, 1);
    set->footer(
        "Anchor-only settings (position, height, initiator, aap) and tracker-only ones\n"
        "(message) read the device's configuration first to check its role.\n\n"
        "Examples:\n"
        "  uwbctl --port /dev/ttyUSB0 rtls set role anchor 1\n"
        "  uwbctl --port /dev/ttyUSB0 rtls set label A2B\n"
        "  uwbctl --port /dev/ttyUSB0 rtls set position 1000 -2000 1500");
    // The three groups share args and differ in which devices take the settings; none of them
    // checks the role while adding its commands.
    addDeviceSettings(*set, options, action, args);
    addAnchorSettings(*set, options, action, args);
    addSwitchSettings(*set, options, action, args);
}

}  // namespace

void addRtlsCommands(CLI::App& app, GlobalOptions const& options, Action& action) {
    // Lives as long as a callback holds a copy; the options keep plain references into it, so it
    // must not be a local object.
    auto args = std::make_shared<RtlsArguments>();
    auto* rtls = app.add_subcommand("rtls", "An RTLS anchor or tracker");
    rtls->require_subcommand(0, 1);
    rtls->footer(
        "With --simulate the emulated device is a tracker; --simulate anchor gives an anchor.\n\n"
        "Examples:\n"
        "  uwbctl --port /dev/ttyUSB0 rtls config\n"
        "  uwbctl --port /dev/ttyUSB0 rtls set update-time 200\n"
        "  uwbctl --port /dev/ttyUSB0 rtls listen --count 100 --format csv > track.csv");

    auto* config = rtls->add_subcommand("config", "Print the device's sixteen settings");
    config->footer(
        "Examples:\n  uwbctl --port /dev/ttyUSB0 rtls config\n"
        "  uwbctl --port /dev/ttyUSB0 --json rtls config");
    chooseOperation(config, options, action, "rtls.config");

    addSetCommands(*rtls, options, action, args);

    auto* restart = rtls->add_subcommand("restart", "Restart the device");
    restart->footer("Example:\n  uwbctl --port /dev/ttyUSB0 rtls restart");
    chooseOperation(restart, options, action, "rtls.restart");

    auto* stream = rtls->add_subcommand("stream", "Switch a tracker's position stream on or off");
    stream->add_option("state", args->stream, "on or off")
        ->required()
        ->check(CLI::IsMember({"on", "off"}));
    stream->footer("Example:\n  uwbctl --port /dev/ttyUSB0 rtls stream on");
    chooseOperation(stream, options, action, "rtls.stream", [args] {
        return nlohmann::json{{"state", args->stream}};
    });

    auto* listen = rtls->add_subcommand("listen", "Print a tracker's frames as they come");
    // These helpers are given args->listen, the same object that the callback below hands to
    // runTrackerListen().
    addListenOptions(*listen, args->listen);
    addAnchorValuesOption(*listen, args->listen);
    addFilterOptions(*listen, args->listen);
    listen->footer(
        "Reads the configuration first (the device must be a tracker), waits for each line at\n"
        "least twice the update time (never less than --timeout), and switches the stream on\n"
        "for the time of listening if it is off. One line per frame, flushed at once, starting\n"
        "with the host's time of its last byte (UTC). Ctrl-C stops cleanly with exit status 0.\n"
        "A lost device ends the listen with exit status 1; with --reconnect it waits for the\n"
        "device at the same path and goes on.\n\n"
        "Examples:\n"
        "  uwbctl --port /dev/ttyUSB0 rtls listen\n"
        "  uwbctl --port /dev/ttyUSB0 rtls listen --count 50 --format csv\n"
        "  uwbctl --port /dev/ttyUSB0 rtls listen --seconds 10 --format json | jq .x_mm\n"
        "  uwbctl --port /dev/ttyUSB0 rtls listen --site /etc/uwbd/site.toml --format json");
    // Listening prints a stream of frames instead of one result, so it bypasses chooseOperation().
    // The & captures reach options and action, which belong to the caller; args is a local and has
    // to be captured by copy in both lambdas, since they run after this function has returned.
    listen->callback(
        [&, args] { action = [&, args] { runTrackerListen(options, args->listen); }; });
}

}  // namespace velmora::uwbctl
