// uwbctl rtls ...: an RTLS anchor's or tracker's settings, restart and tracker stream.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <anchornet/RtlsDevice.h>
#include <messages/NumberText.h>

#include <tools/CliChecks.h>
#include <tools/Command.h>
#include <tools/Listen.h>
#include <tools/Output.h>
#include <tools/RtlsFormat.h>
#include <tools/RtlsLink.h>

namespace velmora::uwbctl {

namespace {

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

// One setting: check the kind of device, send, report.
struct Setting {
    std::string what;  // for messages: "the label"
    Needs needs = Needs::Any;
    std::function<bool(RtlsDevice&)> send;
    std::string text;  // printed when done
    nlohmann::ordered_json data;
};

void runSetting(GlobalOptions const& options, Setting const& setting) {
    RtlsLink link(options);
    link.requireKind(setting.needs, setting.what);
    // A stream line arriving between the command and its acknowledgement would be read as the
    // answer: a tracker that the configuration read found streaming is quieted first.
    link.quietStream();
    link.require(setting.send(link.device()), "the device did not acknowledge " + setting.what);
    link.restoreStream();
    printResult(options.json, setting.text, setting.data);
}

// A 16-bit number in hexadecimal, with or without 0x.
uint16_t parseHex16(std::string const& text, std::string const& name) {
    std::size_t used = 0;
    unsigned long value = 0;
    try {
        value = std::stoul(text, &used, 16);
    } catch (std::exception const&) {
        used = 0;
    }
    if (text.empty() || used != text.size() || text[0] == '-' || text[0] == '+' || value > 0xFFFF) {
        throw CommandFailure(kWrongUsage,
                             name + " must be hexadecimal from 0 to FFFF, not '" + text + "'");
    }
    return static_cast<uint16_t>(value);
}

void runConfig(GlobalOptions const& options) {
    RtlsLink link(options);
    link.readConfig();
    // The report shows the stream as it is once the command is done.
    link.restoreStream();
    printResult(options.json, configTable(link.device()), configJson(link.device()));
}

void runStream(GlobalOptions const& options, bool on) {
    RtlsLink link(options);
    if (on) {
        link.requireKind(Needs::Tracker, "the tracker stream");
        link.require(link.device().enableTrackerStream(),
                     "the device did not acknowledge the tracker stream switch");
    } else {
        // The device sends no acknowledgement for this one.
        link.device().disableTrackerStream();
    }
    printResult(options.json, std::string("tracker stream: ") + (on ? "on" : "off"),
                {{"tracker_stream_enabled", on}});
}

CLI::App* addSetCommand(CLI::App& set, std::string const& name, std::string const& help,
                        std::string const& example) {
    auto* command = set.add_subcommand(name, help);
    command->footer("Example:\n  uwbctl --port /dev/ttyUSB0 rtls set " + example);
    return command;
}

// Makes `make` the command's action: the setting is built (and its arguments checked) when the
// command runs.
void chooseSetting(CLI::App* command, GlobalOptions const& options, Action& action,
                   std::function<Setting()> make) {
    command->callback([&action, &options, make = std::move(make)] {
        action = [&options, make] { runSetting(options, make()); };
    });
}

// Settings of any device: its role, label, network and update time.
void addDeviceSettings(CLI::App& set, GlobalOptions const& options, Action& action,
                       std::shared_ptr<RtlsArguments> const& args) {
    auto* role =
        addSetCommand(set, "role", "Make the device an anchor or a tracker", "role tracker 2");
    role->add_option("role", args->role, "anchor or tracker")
        ->required()
        ->check(CLI::IsMember({"anchor", "tracker"}));
    role->add_option("priority", args->priority, "device priority, 0 to 65535")
        ->required()
        ->check(wholeNumberIn(0, 0xFFFF));
    chooseSetting(role, options, action, [args] {
        auto const type = args->role == "tracker" ? RtlsDevice::TRACKER : RtlsDevice::ANCHOR;
        auto const priority = static_cast<uint16_t>(args->priority);
        return Setting{"the role",
                       Needs::Any,
                       [=](RtlsDevice& d) { return d.setDevice(type, priority); },
                       "role: " + args->role + ", priority " + std::to_string(priority),
                       {{"device_type", args->role}, {"device_priority", priority}}};
    });

    auto* label = addSetCommand(set, "label", "Set the device label (hexadecimal)", "label A2B");
    label->add_option("label", args->label, "0 to FFFF, hexadecimal")->required();
    chooseSetting(label, options, action, [args] {
        auto const value = parseHex16(args->label, "the label");
        return Setting{"the label",
                       Needs::Any,
                       [=](RtlsDevice& d) { return d.setLabel(value); },
                       "label: " + messages::labelText(value),
                       {{"device_label", messages::labelText(value)}}};
    });

    auto* network =
        addSetCommand(set, "network-id", "Set the network ID (hexadecimal)", "network-id FF");
    network->add_option("id", args->network_id, "0 to FFFF, hexadecimal")->required();
    chooseSetting(network, options, action, [args] {
        auto const value = parseHex16(args->network_id, "the network ID");
        return Setting{"the network ID",
                       Needs::Any,
                       [=](RtlsDevice& d) { return d.setNetworkId(value); },
                       "network ID: " + messages::labelText(value),
                       {{"network_id", messages::labelText(value)}}};
    });

    auto* update = addSetCommand(set, "update-time",
                                 "Set the network update time in ms (100 to 60000, steps of 100)",
                                 "update-time 500");
    update->add_option("ms", args->update_time_ms, "milliseconds")
        ->required()
        ->check(wholeNumberIn(100, 60000));
    chooseSetting(update, options, action, [args] {
        unsigned const ms = args->update_time_ms;
        if (ms % 100 != 0) {
            throw CommandFailure(kWrongUsage, "the update time must be a multiple of 100 ms, not " +
                                                  std::to_string(ms));
        }
        return Setting{"the update time",
                       Needs::Any,
                       [=](RtlsDevice& d) { return d.setUpdateTime(ms / 100); },
                       "update time: " + std::to_string(ms) + " ms",
                       {{"update_time_ms", ms}}};
    });
}

// Settings that only an anchor takes.
void addAnchorSettings(CLI::App& set, GlobalOptions const& options, Action& action,
                       std::shared_ptr<RtlsArguments> const& args) {
    auto on_off = CLI::IsMember({"on", "off"});
    auto* position = addSetCommand(set, "position", "Set an anchor's position x y z in mm",
                                   "position 1000 -2000 1500");
    position->add_option("x", args->x, "mm")->required();
    position->add_option("y", args->y, "mm")->required();
    position->add_option("z", args->z, "mm")->required();
    chooseSetting(position, options, action, [args] {
        int32_t const x = args->x, y = args->y, z = args->z;
        return Setting{"the anchor position",
                       Needs::Anchor,
                       [=](RtlsDevice& d) { return d.setAnchorPosition(x, y, z); },
                       "position: " + std::to_string(x) + " " + std::to_string(y) + " " +
                           std::to_string(z) + " mm",
                       {{"position_x_mm", x}, {"position_y_mm", y}, {"position_z_mm", z}}};
    });

    auto* height = addSetCommand(
        set, "height", "Set an anchor's height for auto anchor positioning, in mm", "height 1500");
    height->add_option("mm", args->height, "mm")->required();
    chooseSetting(height, options, action, [args] {
        int32_t const mm = args->height;
        return Setting{"the anchor height",
                       Needs::Anchor,
                       [=](RtlsDevice& d) { return d.setAnchorHeightForAutoPositioning(mm); },
                       "anchor height: " + std::to_string(mm) + " mm",
                       {{"anchor_height_mm", mm}}};
    });

    auto* initiator =
        addSetCommand(set, "initiator", "Switch an anchor's initiator mode", "initiator on");
    initiator->add_option("state", args->initiator, "on or off")->required()->check(on_off);
    chooseSetting(initiator, options, action, [args] {
        bool const on = args->initiator == "on";
        return Setting{"the initiator mode",
                       Needs::Anchor,
                       [=](RtlsDevice& d) {
                           return on ? d.enableAnchorInitiator() : d.disableAnchorInitiator();
                       },
                       "initiator mode: " + args->initiator,
                       {{"initiator_mode", on}}};
    });

    auto* aap = addSetCommand(set, "aap", "Switch an anchor's auto anchor positioning", "aap off");
    aap->add_option("state", args->aap, "on or off")->required()->check(on_off);
    chooseSetting(aap, options, action, [args] {
        bool const on = args->aap == "on";
        return Setting{"auto anchor positioning",
                       Needs::Anchor,
                       [=](RtlsDevice& d) {
                           return on ? d.enableAutoAnchorPositioning()
                                     : d.disableAutoAnchorPositioning();
                       },
                       "auto anchor positioning: " + args->aap,
                       {{"aap_enabled", on}}};
    });
}

// The LED and the tracker's message mode.
void addSwitchSettings(CLI::App& set, GlobalOptions const& options, Action& action,
                       std::shared_ptr<RtlsArguments> const& args) {
    auto on_off = CLI::IsMember({"on", "off"});
    auto* led = addSetCommand(set, "led", "Switch the LED", "led off");
    led->add_option("state", args->led, "on or off")->required()->check(on_off);
    chooseSetting(led, options, action, [args] {
        bool const on = args->led == "on";
        return Setting{"the LED switch",
                       Needs::Any,
                       [=](RtlsDevice& d) { return on ? d.enableLED() : d.disableLED(); },
                       "LED: " + args->led,
                       {{"led_enabled", on}}};
    });

    auto* message = addSetCommand(set, "message", "Set a tracker's message mode: short or long",
                                  "message long");
    message->add_option("mode", args->message, "short or long")
        ->required()
        ->check(CLI::IsMember({"short", "long"}));
    chooseSetting(message, options, action, [args] {
        bool const is_long = args->message == "long";
        return Setting{"the message mode",
                       Needs::Tracker,
                       [=](RtlsDevice& d) {
                           return is_long ? d.setTrackerMessageLong() : d.setTrackerMessageShort();
                       },
                       "tracker messages: " + args->message,
                       {{"tracker_msg_mode", args->message}}};
    });
}

void addSetCommands(CLI::App& rtls, GlobalOptions const& options, Action& action,
                    std::shared_ptr<RtlsArguments> const& args) {
    auto* set = rtls.add_subcommand("set", "Change one setting of the device");
    set->require_subcommand(0, 1);
    set->footer(
        "Anchor-only settings (position, height, initiator, aap) and tracker-only ones\n"
        "(message) read the device's configuration first to check its role.\n\n"
        "Examples:\n"
        "  uwbctl --port /dev/ttyUSB0 rtls set role anchor 1\n"
        "  uwbctl --port /dev/ttyUSB0 rtls set label A2B\n"
        "  uwbctl --port /dev/ttyUSB0 rtls set position 1000 -2000 1500");
    addDeviceSettings(*set, options, action, args);
    addAnchorSettings(*set, options, action, args);
    addSwitchSettings(*set, options, action, args);
}

}  // namespace

void addRtlsCommands(CLI::App& app, GlobalOptions const& options, Action& action) {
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
    config->callback([&] { action = [&] { runConfig(options); }; });

    addSetCommands(*rtls, options, action, args);

    auto* restart = rtls->add_subcommand("restart", "Restart the device");
    restart->footer("Example:\n  uwbctl --port /dev/ttyUSB0 rtls restart");
    restart->callback([&] {
        action = [&] {
            runSetting(options, {"the restart",
                                 Needs::Any,
                                 [](RtlsDevice& d) { return d.restartDevice(); },
                                 "restart triggered",
                                 {{"restarted", true}}});
        };
    });

    auto* stream = rtls->add_subcommand("stream", "Switch a tracker's position stream on or off");
    stream->add_option("state", args->stream, "on or off")
        ->required()
        ->check(CLI::IsMember({"on", "off"}));
    stream->footer("Example:\n  uwbctl --port /dev/ttyUSB0 rtls stream on");
    stream->callback(
        [&, args] { action = [&, args] { runStream(options, args->stream == "on"); }; });

    auto* listen = rtls->add_subcommand("listen", "Print a tracker's frames as they come");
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
    listen->callback(
        [&, args] { action = [&, args] { runTrackerListen(options, args->listen); }; });
}

}  // namespace velmora::uwbctl
