// uwbctl remote ...: the hand-held remote's buzzer and button mode.

#include <memory>
#include <string>

#include <tandry/TandryRemoteControl.h>

#include <tools/Command.h>
#include <tools/CommandPort.h>
#include <tools/Output.h>

namespace velmora::uwbctl {

namespace {

struct RemoteArguments {
    std::string buzzer;
    std::string button;
};

std::string modeName(TandryRemoteControl::button_mode mode) {
    switch (mode) {
        case TandryRemoteControl::HOLD:
            return "hold";
        case TandryRemoteControl::TOGGLE:
            return "toggle";
    }
    // The remote reported a mode this tool does not know; show its number.
    return std::to_string(static_cast<int>(mode));
}

void runBuzzer(GlobalOptions const& options, bool on) {
    CommandPort command_port(options);
    TandryRemoteControl const remote(command_port.remotePort());
    if (!remote.setBuzzer(on)) {
        throw command_port.deviceFailure("the remote did not acknowledge the buzzer setting");
    }
    printResult(options.json, std::string("buzzer: ") + (on ? "on" : "off"), {{"buzzer", on}});
}

void runButton(GlobalOptions const& options, std::string const& mode) {
    CommandPort command_port(options);
    TandryRemoteControl const remote(command_port.remotePort());
    auto const wanted = mode == "toggle" ? TandryRemoteControl::TOGGLE : TandryRemoteControl::HOLD;
    if (!remote.setButtonMode(wanted)) {
        throw command_port.deviceFailure("the remote did not acknowledge the button mode");
    }
    printResult(options.json, "button: " + mode, {{"button", mode}});
}

void runShow(GlobalOptions const& options) {
    CommandPort command_port(options);
    TandryRemoteControl const remote(command_port.remotePort());
    auto mode = TandryRemoteControl::HOLD;
    bool buzzer = false;
    if (!remote.retrieveRemoteParameters(mode, buzzer)) {
        throw command_port.deviceFailure("the remote sent no valid settings reply");
    }
    std::string const button = modeName(mode);
    printResult(options.json, alignedTable({{"button", button}, {"buzzer", buzzer ? "on" : "off"}}),
                {{"button", button}, {"buzzer", buzzer}});
}

}  // namespace

void addRemoteCommands(CLI::App& app, GlobalOptions const& options, Action& action) {
    auto args = std::make_shared<RemoteArguments>();
    auto* remote = app.add_subcommand("remote", "The hand-held remote: buzzer and button mode");
    remote->require_subcommand(0, 1);
    remote->footer(
        "Examples:\n"
        "  uwbctl --port /dev/ttyUSB2 remote buzzer on\n"
        "  uwbctl --port /dev/ttyUSB2 remote button toggle\n"
        "  uwbctl --port /dev/ttyUSB2 --json remote show");

    auto* buzzer = remote->add_subcommand("buzzer", "Switch the buzzer on or off");
    buzzer->add_option("state", args->buzzer, "on or off")
        ->required()
        ->check(CLI::IsMember({"on", "off"}));
    buzzer->footer("Example:\n  uwbctl --port /dev/ttyUSB2 remote buzzer off");
    buzzer->callback(
        [&, args] { action = [&, args] { runBuzzer(options, args->buzzer == "on"); }; });

    auto* button = remote->add_subcommand("button", "Set the button mode: hold or toggle");
    button->add_option("mode", args->button, "hold or toggle")
        ->required()
        ->check(CLI::IsMember({"hold", "toggle"}));
    button->footer("Example:\n  uwbctl --port /dev/ttyUSB2 remote button hold");
    button->callback([&, args] { action = [&, args] { runButton(options, args->button); }; });

    auto* show = remote->add_subcommand("show", "Print the remote's button mode and buzzer");
    show->footer(
        "Examples:\n  uwbctl --port /dev/ttyUSB2 remote show\n"
        "  uwbctl --simulate --json remote show");
    show->callback([&] { action = [&] { runShow(options); }; });
}

}  // namespace velmora::uwbctl
