// uwbctl beacon ...: the master beacon's settings and the remote's position it reports.

#include <memory>
#include <stdexcept>
#include <string>

#include <devices/BeaconExchange.h>
#include <tandry/TandryMasterBeacon.h>

#include <tools/CliChecks.h>
#include <tools/Command.h>
#include <tools/CommandPort.h>
#include <tools/Listen.h>
#include <tools/Output.h>

namespace velmora::uwbctl {

namespace {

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

// The port and the driver on it, for one command. A beacon reports positions all the time, so
// every exchange starts on an emptied input and a setting is repeated when a report came in front
// of its acknowledgement (see devices/BeaconExchange.h).
struct BeaconLink {
    // The simulated beacon reports only for `listen`.
    explicit BeaconLink(GlobalOptions const& options)
        : command_port(options, devices::EmulatorOptions{0.0, {}}),
          answers(command_port.beaconPort()),
          beacon(answers) {}

    // Sends one setting (tried again when not acknowledged); throws the device failure unless
    // it was acknowledged in the end.
    template <typename Setting>
    void set(Setting const& setting, std::string const& what) {
        if (!devices::sendBeaconSetting(*answers, [&] { return setting(beacon); })) {
            throw command_port.deviceFailure(what);
        }
    }

    CommandPort command_port;
    std::shared_ptr<devices::BeaconAnswerPort> answers;
    TandryMasterBeacon beacon;
};

void runInfo(GlobalOptions const& options) {
    BeaconLink link(options);
    std::string const info = devices::requestBeaconInformation(*link.answers, link.beacon);
    if (info.empty()) {
        throw link.command_port.deviceFailure("the beacon sent no device information");
    }
    printResult(options.json, info, {{"info", info}});
}

void runMode(GlobalOptions const& options, std::string const& mode) {
    BeaconLink link(options);
    bool const text = mode == "text";
    link.set(
        [text](TandryMasterBeacon& b) { return text ? b.printoutModeText() : b.printoutModeBin(); },
        "the beacon did not acknowledge the output mode " + mode);
    printResult(options.json, "output mode: " + mode, {{"mode", mode}});
}

void runSpan(GlobalOptions const& options, std::string const& span) {
    if (span == "auto") {
        BeaconLink link(options);
        link.set([](TandryMasterBeacon& b) { return b.spanAutoCalibrate(); },
                 "the beacon did not acknowledge the span auto-calibration");
        printResult(options.json, "span auto-calibration started", {{"span", "auto"}});
        return;
    }
    unsigned long value = 0;
    std::size_t used = 0;
    try {
        value = std::stoul(span, &used);
    } catch (std::exception const&) {
        used = 0;
    }
    if (span.empty() || used != span.size() || span[0] == '-' || span[0] == '+' || value > 0xFFFF) {
        throw CommandFailure(kWrongUsage,
                             "span must be 'auto' or a whole number from 0 to 65535, "
                             "not '" +
                                 span + "'");
    }
    BeaconLink link(options);
    auto const span_value = static_cast<uint16_t>(value);
    link.set([span_value](TandryMasterBeacon& b) { return b.setBeaconsSpan(span_value); },
             "the beacon did not acknowledge the span " + span);
    printResult(options.json, "beacons span: " + span, {{"span", value}});
}

void runSwap(GlobalOptions const& options, bool swap) {
    BeaconLink link(options);
    link.set([swap](TandryMasterBeacon& b) { return b.swapBeacons(swap); },
             "the beacon did not acknowledge the beacon order");
    printResult(options.json, std::string("beacons swapped: ") + (swap ? "on" : "off"),
                {{"swapped", swap}});
}

void runEma(GlobalOptions const& options, unsigned window) {
    BeaconLink link(options);
    link.set(
        [window](TandryMasterBeacon& b) { return b.setEMAWindow(static_cast<uint8_t>(window)); },
        "the beacon did not acknowledge the EMA window " + std::to_string(window));
    printResult(options.json, "EMA window: " + std::to_string(window), {{"ema_window", window}});
}

TandryMasterBeacon::rs485_parity parityOf(std::string const& name) {
    if (name == "odd") {
        return TandryMasterBeacon::RS485_PARITY_ODD;
    }
    if (name == "even") {
        return TandryMasterBeacon::RS485_PARITY_EVEN;
    }
    return TandryMasterBeacon::RS485_PARITY_NONE;
}

void runRs485(GlobalOptions const& options, unsigned baud, std::string const& parity) {
    BeaconLink link(options);
    auto const code = parityOf(parity);
    link.set([baud, code](TandryMasterBeacon& b) { return b.setRS485_Parameters(baud, code); },
             "the beacon did not acknowledge the RS485 settings");
    printResult(options.json, "RS485: " + std::to_string(baud) + " baud, parity " + parity,
                {{"rs485_baud", baud}, {"rs485_parity", parity}});
}

void runSlaveId(GlobalOptions const& options, unsigned id) {
    BeaconLink link(options);
    link.set([id](TandryMasterBeacon& b) { return b.setRS485_SlaveId(static_cast<uint8_t>(id)); },
             "the beacon did not acknowledge the RS485 slave id " + std::to_string(id));
    printResult(options.json, "RS485 slave id: " + std::to_string(id), {{"rs485_slave_id", id}});
}

}  // namespace

void addBeaconCommands(CLI::App& app, GlobalOptions const& options, Action& action) {
    auto args = std::make_shared<BeaconArguments>();
    auto* beacon = app.add_subcommand("beacon", "The master beacon that locates the remote");
    beacon->require_subcommand(0, 1);
    beacon->footer(
        "Examples:\n"
        "  uwbctl --port /dev/ttyUSB0 beacon info\n"
        "  uwbctl --port /dev/ttyUSB0 beacon span 1200\n"
        "  uwbctl --port /dev/ttyUSB0 beacon listen --mode text --count 10 --format csv");

    auto* info = beacon->add_subcommand("info", "Print the beacon's device information line");
    info->footer("Example:\n  uwbctl --port /dev/ttyUSB0 --json beacon info");
    info->callback([&] { action = [&] { runInfo(options); }; });

    auto* mode = beacon->add_subcommand("mode", "Select the position output: text or binary");
    mode->add_option("mode", args->mode, "text or binary")
        ->required()
        ->check(CLI::IsMember({"text", "binary"}));
    mode->footer("Example:\n  uwbctl --port /dev/ttyUSB0 beacon mode text");
    mode->callback([&, args] { action = [&, args] { runMode(options, args->mode); }; });

    auto* span = beacon->add_subcommand("span", "Set the span between the two beacons");
    span->add_option("span", args->span, "the span (0 to 65535), or 'auto' to calibrate it")
        ->required();
    span->footer(
        "Examples:\n  uwbctl --port /dev/ttyUSB0 beacon span 1200\n"
        "  uwbctl --port /dev/ttyUSB0 beacon span auto");
    span->callback([&, args] { action = [&, args] { runSpan(options, args->span); }; });

    auto* swap = beacon->add_subcommand("swap", "Swap the order of the two beacons, or not");
    swap->add_option("state", args->swap, "on or off")
        ->required()
        ->check(CLI::IsMember({"on", "off"}));
    swap->footer("Example:\n  uwbctl --port /dev/ttyUSB0 beacon swap on");
    swap->callback([&, args] { action = [&, args] { runSwap(options, args->swap == "on"); }; });

    auto* ema = beacon->add_subcommand("ema", "Set the smoothing (EMA) window");
    ema->add_option("window", args->ema, "0 to 255")->required()->check(wholeNumberIn(0, 255));
    ema->footer("Example:\n  uwbctl --port /dev/ttyUSB0 beacon ema 8");
    ema->callback([&, args] { action = [&, args] { runEma(options, args->ema); }; });

    auto* rs485 = beacon->add_subcommand("rs485", "Set the beacon's RS485 line");
    rs485->add_option("--baud", args->rs485_baud, "RS485 line speed (up to 16777215)")
        ->required()
        ->check(wholeNumberIn(1, 0xFFFFFF));
    rs485->add_option("--parity", args->rs485_parity, "none, odd or even")
        ->capture_default_str()
        ->check(CLI::IsMember({"none", "odd", "even"}));
    rs485->footer(
        "Example:\n  uwbctl --port /dev/ttyUSB0 beacon rs485 --baud 115200 --parity even");
    rs485->callback([&, args] {
        action = [&, args] { runRs485(options, args->rs485_baud, args->rs485_parity); };
    });

    auto* slave = beacon->add_subcommand("slave-id", "Set the beacon's RS485 slave id");
    slave->add_option("id", args->slave_id, "0 to 255")->required()->check(wholeNumberIn(0, 255));
    slave->footer("Example:\n  uwbctl --port /dev/ttyUSB0 beacon slave-id 7");
    slave->callback([&, args] { action = [&, args] { runSlaveId(options, args->slave_id); }; });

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
    listen->callback([&, args] {
        action = [&, args] { runBeaconListen(options, args->listen, args->listen_mode); };
    });
}

}  // namespace velmora::uwbctl
