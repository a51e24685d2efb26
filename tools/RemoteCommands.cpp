// uwbctl remote ...: the hand-held remote's buzzer and button mode.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include <tools/Command.h>
#include <tools/OperationCommand.h>

namespace velmora::uwbctl {

namespace {

// Parsed option values; the lambdas below read them when the action runs, not when the commands
// are set up.
struct RemoteArguments {
    std::string buzzer;
    std::string button;
};

}  // namespace

void addRemoteCommands(CLI::App& app, GlobalOptions const& options, Action& action) {
    // Shared, because the option bindings and lambdas use it after this function has returned.
    auto args = std::make_shared<RemoteArguments>();
    auto* remote = app.add_subcommand("remote", "The hand-held remote: buzzer and button mode");
    // At most one subcommand may follow; the minimum of 0 lets a bare "uwbctl remote" parse.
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
    // The key has to match what the operation reads: "remote buzzer on" runs remote.buzzer with
    // {"state":"on"}, while the button mode below goes under "mode".
    chooseOperation(buzzer, options, action, "remote.buzzer", [args] {
        return nlohmann::json{{"state", args->buzzer}};
    });

    auto* button = remote->add_subcommand("button", "Set the button mode: hold or toggle");
    button->add_option("mode", args->button, "hold or toggle")
        ->required()
        ->check(CLI::IsMember({"hold", "toggle"}));
    button->footer("Example:\n  uwbctl --port /dev/ttyUSB2 remote button hold");
    chooseOperation(button, options, action, "remote.button", [args] {
        return nlohmann::json{{"mode", args->button}};
    });

    auto* show = remote->add_subcommand("show", "Print the remote's button mode and buzzer");
    show->footer(
        "Examples:\n  uwbctl --port /dev/ttyUSB2 remote show\n"
        "  uwbctl --simulate --json remote show");
    // Takes no values, so the overload that passes an empty object is used.
    chooseOperation(show, options, action, "remote.show");
}

}  // namespace velmora::uwbctl
