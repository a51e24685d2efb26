/*
 * Prepares and runs the operations of the master beacon and the remote. Each prepare function
 * matches the name, checks the arguments at once and returns a closure, so a bad request is thrown
 * before any device is touched. The closure gets the target when it runs, opens its own link to
 * the device, sends the setting and throws DeviceFailed when no acknowledgement comes. With
 * read-back on, the beacon's information is attached to the result as it is, whereas the remote's
 * settings are compared with the ones just sent.
 */
#include <operations/BeaconOperations.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include <devices/BeaconExchange.h>
#include <operations/AlignedTable.h>
#include <operations/OperationArguments.h>
#include <tandry/TandryMasterBeacon.h>
#include <tandry/TandryRemoteControl.h>

namespace velmora::operations {

namespace {

[[noreturn]] void deviceFailed(std::string const& what) {
    throw OperationError(OperationError::Kind::DeviceFailed, what);
}

// The beacon reports positions all the time, so every exchange starts on an emptied input and a
// setting is repeated when a report came in front of its acknowledgement (BeaconExchange.h).
class BeaconLink {
public:
    // The beacon object is built on the answer port, so answers_ has to be declared before
    // beacon_: members are initialised in the order of their declaration.
    explicit BeaconLink(OperationTarget const& target)
        : answers_(target.beacon), beacon_(answers_), read_back_(target.read_back) {}

    std::string information() { return devices::requestBeaconInformation(*answers_, beacon_); }

    // Sends one setting (tried again when not acknowledged) and makes the result; with read-back
    // the information line as the beacon then sends it.
    OperationResult set(std::function<bool(TandryMasterBeacon&)> const& setting,
                        std::string const& refused, std::string text, nlohmann::ordered_json data) {
        // The setting may be called more than once for one operation, so it must do nothing but
        // send the same values again.
        if (!devices::sendBeaconSetting(*answers_, [&] { return setting(beacon_); })) {
            deviceFailed(refused);
        }
        OperationResult result{std::move(text), std::move(data), nullptr};
        if (read_back_) {
            // Asked for only after the acknowledgement, so the line reflects the beacon after the
            // change. It is returned for the caller to see and is not compared with the setting.
            result.read_back = {{"info", information()}};
        }
        return result;
    }

private:
    std::shared_ptr<devices::BeaconAnswerPort> answers_;
    TandryMasterBeacon beacon_;
    bool read_back_;
};

TandryMasterBeacon::rs485_parity parityOf(std::string const& name) {
    if (name == "odd") {
        return TandryMasterBeacon::RS485_PARITY_ODD;
    }
    if (name == "even") {
        return TandryMasterBeacon::RS485_PARITY_EVEN;
    }
    // Names other than "odd" and "even" end here; the caller has already limited them to "none",
    // "odd" and "even".
    return TandryMasterBeacon::RS485_PARITY_NONE;
}

// "auto", or a whole number from 0 to 65535, as text or as a JSON number.
PreparedOperation prepareSpan(nlohmann::json const& args) {
    std::string const span = textArgument(args, "span");
    if (span == "auto") {
        return [](OperationTarget const& target) {
            return BeaconLink(target).set(
                [](TandryMasterBeacon& b) { return b.spanAutoCalibrate(); },
                "the beacon did not acknowledge the span auto-calibration",
                "span auto-calibration started", {{"span", "auto"}});
        };
    }
    // stoul stops at the first character that is no digit and reports in `used` how far it got.
    // "12x" gives 12 with used = 2, which differs from the length 3 and is refused; "70000" is
    // read in full but exceeds 65535.
    unsigned long value = 0;
    std::size_t used = 0;
    try {
        value = std::stoul(span, &used);
    } catch (std::exception const&) {
        // Text without a leading number, or a number too big for unsigned long, makes stoul throw.
        // Zero then fails the length check below, so these cases end in the same BadRequest.
        used = 0;
    }
    // The sign has to be checked by itself, because stoul accepts a minus and wraps the value
    // round to a large unsigned one, which can even land back inside the range.
    if (span.empty() || used != span.size() || span[0] == '-' || span[0] == '+' || value > 0xFFFF) {
        throw OperationError(
            OperationError::Kind::BadRequest,
            "span must be 'auto' or a whole number from 0 to 65535, not '" + span + "'");
    }
    // The check above keeps the value within 16 bits, so the cast loses nothing.
    auto const span_value = static_cast<uint16_t>(value);
    return [span, span_value](OperationTarget const& target) {
        return BeaconLink(target).set(
            [span_value](TandryMasterBeacon& b) { return b.setBeaconsSpan(span_value); },
            "the beacon did not acknowledge the span " + span, "beacons span: " + span,
            {{"span", span_value}});
    };
}

// One beacon setting, sent when the operation runs.
PreparedOperation beaconSetting(std::function<bool(TandryMasterBeacon&)> setting,
                                std::string refused, std::string text,
                                nlohmann::ordered_json data) {
    // The closure owns its texts and data, since it runs after the prepare call has returned. It
    // passes copies of the text and data on to the link, so its own stay intact if it is run
    // again.
    return [setting = std::move(setting), refused = std::move(refused), text = std::move(text),
            data = std::move(data)](OperationTarget const& target) {
        return BeaconLink(target).set(setting, refused, text, data);
    };
}

std::string buttonModeName(TandryRemoteControl::button_mode mode) {
    switch (mode) {
        case TandryRemoteControl::HOLD:
            return "hold";
        case TandryRemoteControl::TOGGLE:
            return "toggle";
    }
    // The remote reported a mode this program does not know; show its number.
    return std::to_string(static_cast<int>(mode));
}

// The remote's button mode and buzzer, as it reports them.
OperationResult showRemote(TandryRemoteControl const& remote) {
    auto mode = TandryRemoteControl::HOLD;
    bool buzzer = false;
    // The starting values of mode and buzzer are placeholders that are not shown: a failed reply
    // throws before they are used.
    if (!remote.retrieveRemoteParameters(mode, buzzer)) {
        deviceFailed("the remote sent no valid settings reply");
    }
    std::string const button = buttonModeName(mode);
    return {alignedTable({{"button", button}, {"buzzer", buzzer ? "on" : "off"}}),
            {{"button", button}, {"buzzer", buzzer}},
            nullptr};
}

}  // namespace

PreparedOperation prepareBeaconOperation(std::string_view name, nlohmann::json const& args) {
    if (name == "beacon.info") {
        return [](OperationTarget const& target) -> OperationResult {
            std::string const info = BeaconLink(target).information();
            // An empty line counts as a failure here, while a read-back after a setting passes it
            // on in the result.
            if (info.empty()) {
                deviceFailed("the beacon sent no device information");
            }
            return {info, {{"info", info}}, nullptr};
        };
    }
    if (name == "beacon.mode") {
        std::string const mode = choiceArgument(args, "mode", {"text", "binary"});
        bool const text = mode == "text";
        return beaconSetting(
            [text](TandryMasterBeacon& b) {
                return text ? b.printoutModeText() : b.printoutModeBin();
            },
            "the beacon did not acknowledge the output mode " + mode, "output mode: " + mode,
            {{"mode", mode}});
    }
    if (name == "beacon.span") {
        return prepareSpan(args);
    }
    if (name == "beacon.swap") {
        bool const swap = switchArgument(args, "state");
        return beaconSetting([swap](TandryMasterBeacon& b) { return b.swapBeacons(swap); },
                             "the beacon did not acknowledge the beacon order",
                             std::string("beacons swapped: ") + (swap ? "on" : "off"),
                             {{"swapped", swap}});
    }
    if (name == "beacon.ema") {
        // The range 0 to 255 is what makes the later cast to uint8_t exact; widening it here would
        // cut values off silently. The number stays unsigned until then, so that to_string and the
        // JSON data get a plain number.
        auto const window = static_cast<unsigned>(wholeArgument(args, "window", 0, 255));
        return beaconSetting(
            [window](TandryMasterBeacon& b) {
                return b.setEMAWindow(static_cast<uint8_t>(window));
            },
            "the beacon did not acknowledge the EMA window " + std::to_string(window),
            "EMA window: " + std::to_string(window), {{"ema_window", window}});
    }
    if (name == "beacon.rs485") {
        // The upper limit 0xFFFFFF is 16777215, the largest number that fits in 24 bits.
        auto const baud = static_cast<unsigned>(wholeArgument(args, "baud", 1, 0xFFFFFF));
        // Parity may be left out and is then "none"; when given, it must be one of the three
        // names.
        std::string const parity = args.is_object() && args.contains("parity")
                                       ? choiceArgument(args, "parity", {"none", "odd", "even"})
                                       : "none";
        auto const code = parityOf(parity);
        return beaconSetting(
            [baud, code](TandryMasterBeacon& b) { return b.setRS485_Parameters(baud, code); },
            "the beacon did not acknowledge the RS485 settings",
            "RS485: " + std::to_string(baud) + " baud, parity " + parity,
            {{"rs485_baud", baud}, {"rs485_parity", parity}});
    }
    if (name == "beacon.slave-id") {
        auto const id = static_cast<unsigned>(wholeArgument(args, "id", 0, 255));
        return beaconSetting(
            [id](TandryMasterBeacon& b) { return b.setRS485_SlaveId(static_cast<uint8_t>(id)); },
            "the beacon did not acknowledge the RS485 slave id " + std::to_string(id),
            "RS485 slave id: " + std::to_string(id), {{"rs485_slave_id", id}});
    }
    throw OperationError(OperationError::Kind::BadRequest,
                         "unknown operation '" + std::string(name) + "'");
}

namespace {

// Sends one remote setting; with read-back, checks it against what the remote then reports.
OperationResult setRemote(OperationTarget const& target,
                          std::function<bool(TandryRemoteControl const&)> const& setting,
                          std::string const& refused, OperationResult result) {
    TandryRemoteControl const remote(target.remote);
    if (!setting(remote)) {
        deviceFailed(refused);
    }
    if (target.read_back) {
        result.read_back = showRemote(remote).data;
        // Just the keys that were sent are compared: after a buzzer change the button mode is read
        // back too, but does not affect the outcome. Keys and value types in the data must
        // therefore match those showRemote gives.
        for (auto const& [key, value] : result.data.items()) {
            // A key the remote's report lacks reads as null, which differs from the value sent and
            // so counts as a mismatch.
            if (result.read_back.value(key, nlohmann::ordered_json()) != value) {
                deviceFailed("the remote acknowledged the " + key + " setting but reports " +
                             result.read_back[key].dump());
            }
        }
    }
    return result;
}

}  // namespace

PreparedOperation prepareRemoteOperation(std::string_view name, nlohmann::json const& args) {
    if (name == "remote.show") {
        return [](OperationTarget const& target) {
            return showRemote(TandryRemoteControl(target.remote));
        };
    }
    if (name == "remote.buzzer") {
        bool const on = switchArgument(args, "state");
        return [on](OperationTarget const& target) {
            return setRemote(
                target, [on](TandryRemoteControl const& r) { return r.setBuzzer(on); },
                "the remote did not acknowledge the buzzer setting",
                {std::string("buzzer: ") + (on ? "on" : "off"), {{"buzzer", on}}, nullptr});
        };
    }
    if (name == "remote.button") {
        std::string const mode = choiceArgument(args, "mode", {"hold", "toggle"});
        // choiceArgument has left two possible names, so whatever is not "toggle" is "hold".
        auto const wanted =
            mode == "toggle" ? TandryRemoteControl::TOGGLE : TandryRemoteControl::HOLD;
        return [mode, wanted](OperationTarget const& target) {
            return setRemote(
                target, [wanted](TandryRemoteControl const& r) { return r.setButtonMode(wanted); },
                "the remote did not acknowledge the button mode",
                {"button: " + mode, {{"button", mode}}, nullptr});
        };
    }
    throw OperationError(OperationError::Kind::BadRequest,
                         "unknown operation '" + std::string(name) + "'");
}

}  // namespace velmora::operations
