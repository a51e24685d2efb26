// uwbctl beacon ...: the master beacon's settings and the remote's position it reports.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include <tools/CliChecks.h>
#include <tools/Command.h>
#include <tools/Listen.h>
#include <tools/OperationCommand.h>

namespace velmora::uwbctl {

namespace {

// CLI11 writes the parsed values into these fields, so their addresses must stay valid until
// parsing is over. An empty `listen_mode` means that no switch of output was asked for.
struct BeaconArguments {
    std::string mode;
    std::string span;
    std::string swap;
    unsigned ema = 0;
    unsigned rs485_baud = 0;
    std::string rs485_parity = "none";
    unsigned slave_id = 0;
    ListenOptions listen;
    std::string listen_mode;
};

}  // namespace

// Each subcommand binds its options to `args` and names its operation. The lambdas that build the
// parameters must read `args` when they are called, not here, because nothing has been parsed yet.
// `options` and `action` are kept by reference in the listen callback, so both must outlive
// `app`'s parsing and the action's run.
void addBeaconCommands(CLI::App& app, GlobalOptions const& options, Action& action) {
    // Shared because this function returns before the command line is parsed; the callback stored
    // for `listen` holds a copy and keeps the struct alive.
    auto args = std::make_shared<BeaconArguments>();
    auto* beacon = app.add_subcommand("beacon", "The master beacon that locates the remote");
    // Zero is allowed, so a bare "beacon" gets through parsing; two subcommands at once do not.
    beacon->require_subcommand(0, 1);
    beacon->footer(
        "Examples:\n"
        "  uwbctl --port /dev/ttyUSB0 beacon info\n"
        "  uwbctl --port /dev/ttyUSB0 beacon span 1200\n"
        "  uwbctl --port /dev/ttyUSB0 beacon listen --mode text --count 10 --format csv");

    auto* info = beacon->add_subcommand("info", "Print the beacon's device information line");
    info->footer("Example:\n  uwbctl --port /dev/ttyUSB0 --json beacon info");
    chooseOperation(info, options, action, "beacon.info");

    auto* mode = beacon->add_subcommand("mode", "Select the position output: text or binary");
    mode->add_option("mode", args->mode, "text or binary")
        ->required()
        ->check(CLI::IsMember({"text", "binary"}));
    mode->footer("Example:\n  uwbctl --port /dev/ttyUSB0 beacon mode text");
    chooseOperation(mode, options, action, "beacon.mode", [args] {
        return nlohmann::json{{"mode", args->mode}};
    });

    auto* span = beacon->add_subcommand("span", "Set the span between the two beacons");
    // Kept as a string because 'auto' is a valid value. The range is not checked here: "1200" is
    // passed on as the text "1200".
    span->add_option("span", args->span, "the span (0 to 65535), or 'auto' to calibrate it")
        ->required();
    span->footer(
        "Examples:\n  uwbctl --port /dev/ttyUSB0 beacon span 1200\n"
        "  uwbctl --port /dev/ttyUSB0 beacon span auto");
    chooseOperation(span, options, action, "beacon.span", [args] {
        return nlohmann::json{{"span", args->span}};
    });

    auto* swap = beacon->add_subcommand("swap", "Swap the order of the two beacons, or not");
    swap->add_option("state", args->swap, "on or off")
        ->required()
        ->check(CLI::IsMember({"on", "off"}));
    swap->footer("Example:\n  uwbctl --port /dev/ttyUSB0 beacon swap on");
    // The state goes on as the string "on" or "off", not as a JSON boolean.
    chooseOperation(swap, options, action, "beacon.swap", [args] {
        return nlohmann::json{{"state", args->swap}};
    });

    auto* ema = beacon->add_subcommand("ema", "Set the smoothing (EMA) window");
    ema->add_option("window", args->ema, "0 to 255")->required()->check(wholeNumberIn(0, 255));
    ema->footer("Example:\n  uwbctl --port /dev/ttyUSB0 beacon ema 8");
    chooseOperation(ema, options, action, "beacon.ema", [args] {
        return nlohmann::json{{"window", args->ema}};
    });

    auto* rs485 = beacon->add_subcommand("rs485", "Set the beacon's RS485 line");
    // 0xFFFFFF is 16777215, the largest value that fits in 24 bits. Zero is refused.
    rs485->add_option("--baud", args->rs485_baud, "RS485 line speed (up to 16777215)")
        ->required()
        ->check(wholeNumberIn(1, 0xFFFFFF));
    // The default shown in the help is taken from the field's value at this moment, so "none" has
    // to be set before this call.
    rs485->add_option("--parity", args->rs485_parity, "none, odd or even")
        ->capture_default_str()
        ->check(CLI::IsMember({"none", "odd", "even"}));
    rs485->footer(
        "Example:\n  uwbctl --port /dev/ttyUSB0 beacon rs485 --baud 115200 --parity even");
    // Parity is sent even when the option is left out: --baud 9600 alone gives baud 9600 with
    // parity "none", and does not mean "keep the present parity".
    chooseOperation(rs485, options, action, "beacon.rs485", [args] {
        return nlohmann::json{{"baud", args->rs485_baud}, {"parity", args->rs485_parity}};
    });

    auto* slave = beacon->add_subcommand("slave-id", "Set the beacon's RS485 slave id");
    // The id is required, so the field's initial 0 is not taken as a choice; an explicit 0 is
    // accepted.
    slave->add_option("id", args->slave_id, "0 to 255")->required()->check(wholeNumberIn(0, 255));
    slave->footer("Example:\n  uwbctl --port /dev/ttyUSB0 beacon slave-id 7");
    chooseOperation(slave, options, action, "beacon.slave-id", [args] {
        return nlohmann::json{{"id", args->slave_id}};
    });

    auto* listen = beacon->add_subcommand("listen", "Print the remote's positions as they come");
    addListenOptions(*listen, args->listen);
    listen
        ->add_option("--mode", args->listen_mode,
                     "Switch the beacon to this output first (text or binary); without it the "
                     "beacon is expected to send binary frames")
        ->check(CLI::IsMember({"text", "binary"}));
    listen->footer(
        "One line per position: the host's time of its last byte (UTC), distance in metres,\n"
        "angle in radians and degrees. Ctrl-C stops. Exit status 1 when no report came at all,\n"
        "or when the device is lost (with --reconnect it waits for the device and goes on).\n\n"
        "Examples:\n"
        "  uwbctl --port /dev/ttyUSB0 beacon listen\n"
        "  uwbctl --port /dev/ttyUSB0 beacon listen --mode text --seconds 10 --format json");
    // Parsing only chooses the action; listening starts when `action` is run. `args` is captured
    // by value because it is local to this function.
    listen->callback([&, args] {
        // The second copy of `args` makes the action an owner too, which matters because the
        // listener keeps a reference to `args->listen` while it runs.
        action = [&, args] { runBeaconListen(options, args->listen, args->listen_mode); };
    });
}

}  // namespace velmora::uwbctl
