#include <operations/RtlsOperations.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <anchornet/RtlsSettings.h>
#include <messages/NumberText.h>
#include <operations/AlignedTable.h>
#include <operations/OperationArguments.h>
#include <operations/RtlsExchange.h>

namespace velmora::operations {

namespace {

// One setting: the kind of device it needs, the command, what is reported when it is done.
struct Setting {
    std::string what;  // for messages: "the label"
    Needs needs = Needs::Any;
    std::function<bool(RtlsDevice&)> send;
    std::string text;
    nlohmann::ordered_json data;
};

using SettingMaker = std::function<Setting(nlohmann::json const& args)>;

Setting roleSetting(nlohmann::json const& args) {
    std::string const role = choiceArgument(args, "role", {"anchor", "tracker"});
    auto const priority = static_cast<uint16_t>(wholeArgument(args, "priority", 0, 0xFFFF));
    auto const type = role == "tracker" ? RtlsDevice::TRACKER : RtlsDevice::ANCHOR;
    return {"the role",
            Needs::Any,
            [=](RtlsDevice& d) { return d.setDevice(type, priority); },
            "role: " + role + ", priority " + std::to_string(priority),
            {{"device_type", role}, {"device_priority", priority}}};
}

// A 16-bit setting given in hexadecimal: the label or the network ID.
struct HexSetting {
    char const* argument;   // "label"
    char const* what;       // "the label"
    char const* shown;      // "label"
    char const* json_name;  // "device_label"
    bool (RtlsDevice::*set)(uint16_t);
};

Setting hexSetting(HexSetting const& kind, nlohmann::json const& args) {
    auto const value = hex16Argument(args, kind.argument, kind.what);
    auto const set = kind.set;
    return {kind.what,
            Needs::Any,
            [=](RtlsDevice& d) { return (d.*set)(value); },
            std::string(kind.shown) + ": " + messages::labelText(value),
            {{kind.json_name, messages::labelText(value)}}};
}

Setting labelSetting(nlohmann::json const& args) {
    return hexSetting({"label", "the label", "label", "device_label", &RtlsDevice::setLabel}, args);
}

Setting networkSetting(nlohmann::json const& args) {
    return hexSetting(
        {"id", "the network ID", "network ID", "network_id", &RtlsDevice::setNetworkId}, args);
}

Setting updateTimeSetting(nlohmann::json const& args) {
    auto const ms = static_cast<unsigned>(wholeArgument(args, "ms", 100, 60000));
    if (ms % 100 != 0) {
        throw OperationError(
            OperationError::Kind::BadRequest,
            "the update time must be a multiple of 100 ms, not " + std::to_string(ms));
    }
    return {"the update time",
            Needs::Any,
            [=](RtlsDevice& d) { return d.setUpdateTime(static_cast<uint16_t>(ms / 100)); },
            "update time: " + std::to_string(ms) + " ms",
            {{"update_time_ms", ms}}};
}

constexpr int64_t kInt32Min = INT32_MIN;
constexpr int64_t kInt32Max = INT32_MAX;

Setting positionSetting(nlohmann::json const& args) {
    auto const x = static_cast<int32_t>(wholeArgument(args, "x", kInt32Min, kInt32Max));
    auto const y = static_cast<int32_t>(wholeArgument(args, "y", kInt32Min, kInt32Max));
    auto const z = static_cast<int32_t>(wholeArgument(args, "z", kInt32Min, kInt32Max));
    return {"the anchor position",
            Needs::Anchor,
            [=](RtlsDevice& d) { return d.setAnchorPosition(x, y, z); },
            "position: " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z) +
                " mm",
            {{"position_x_mm", x}, {"position_y_mm", y}, {"position_z_mm", z}}};
}

Setting heightSetting(nlohmann::json const& args) {
    auto const mm = static_cast<int32_t>(wholeArgument(args, "mm", kInt32Min, kInt32Max));
    return {"the anchor height",
            Needs::Anchor,
            [=](RtlsDevice& d) { return d.setAnchorHeightForAutoPositioning(mm); },
            "anchor height: " + std::to_string(mm) + " mm",
            {{"anchor_height_mm", mm}}};
}

Setting initiatorSetting(nlohmann::json const& args) {
    bool const on = switchArgument(args, "state");
    return {
        "the initiator mode",
        Needs::Anchor,
        [=](RtlsDevice& d) { return on ? d.enableAnchorInitiator() : d.disableAnchorInitiator(); },
        std::string("initiator mode: ") + (on ? "on" : "off"),
        {{"initiator_mode", on}}};
}

Setting aapSetting(nlohmann::json const& args) {
    bool const on = switchArgument(args, "state");
    return {"auto anchor positioning",
            Needs::Anchor,
            [=](RtlsDevice& d) {
                return on ? d.enableAutoAnchorPositioning() : d.disableAutoAnchorPositioning();
            },
            std::string("auto anchor positioning: ") + (on ? "on" : "off"),
            {{"aap_enabled", on}}};
}

Setting ledSetting(nlohmann::json const& args) {
    bool const on = switchArgument(args, "state");
    return {"the LED switch",
            Needs::Any,
            [=](RtlsDevice& d) { return on ? d.enableLED() : d.disableLED(); },
            std::string("LED: ") + (on ? "on" : "off"),
            {{"led_enabled", on}}};
}

Setting messageSetting(nlohmann::json const& args) {
    std::string const mode = choiceArgument(args, "mode", {"short", "long"});
    bool const is_long = mode == "long";
    return {"the message mode",
            Needs::Tracker,
            [=](RtlsDevice& d) {
                return is_long ? d.setTrackerMessageLong() : d.setTrackerMessageShort();
            },
            "tracker messages: " + mode,
            {{"tracker_msg_mode", mode}}};
}

Setting restartSetting(nlohmann::json const& /*args*/) {
    return {"the restart",
            Needs::Any,
            [](RtlsDevice& d) { return d.restartDevice(); },
            "restart triggered",
            {{"restarted", true}}};
}

std::map<std::string_view, SettingMaker> const& settingMakers() {
    static std::map<std::string_view, SettingMaker> const makers{
        {"rtls.set.role", roleSetting},
        {"rtls.set.label", labelSetting},
        {"rtls.set.network-id", networkSetting},
        {"rtls.set.update-time", updateTimeSetting},
        {"rtls.set.position", positionSetting},
        {"rtls.set.height", heightSetting},
        {"rtls.set.initiator", initiatorSetting},
        {"rtls.set.aap", aapSetting},
        {"rtls.set.led", ledSetting},
        {"rtls.set.message", messageSetting},
        {"rtls.restart", restartSetting},
    };
    return makers;
}

// After a change: the configuration as the device now reports it, each value that was set
// checked against it (the restart has nothing to read back).
void readBack(RtlsExchange& exchange, Setting const& setting) {
    exchange.readConfig();
    nlohmann::ordered_json const config = configJson(exchange.device());
    for (auto const& [key, value] : setting.data.items()) {
        auto const reported = config.find(key);
        if (reported != config.end() && *reported != value) {
            throw OperationError(OperationError::Kind::DeviceFailed,
                                 "the device acknowledged " + setting.what + " but reports " + key +
                                     " " + reported->dump());
        }
    }
}

OperationResult runSetting(Setting const& setting, OperationTarget const& target) {
    RtlsExchange exchange(target.rtls, target.ack_delay_ms, target.tracker_streaming);
    // A stream line arriving between the command and its acknowledgement would be read as the
    // answer: a tracker known to stream, or found streaming by the configuration read of a
    // setting that needs one kind of device, is quieted first.
    exchange.quietStream();
    exchange.requireKind(setting.needs, setting.what);
    exchange.quietStream();
    bool sent = setting.send(exchange.device());
    if (!sent && setting.data.find("restarted") == setting.data.end() &&
        exchange.quietIfStreaming()) {
        // A tracker not known to stream did: its line was read as the answer. Sent again, now
        // that it is quiet (a setting sent twice holds the same value).
        sent = setting.send(exchange.device());
    }
    exchange.require(sent, "the device did not acknowledge " + setting.what);
    OperationResult result{setting.text, setting.data, nullptr};
    bool const read_back = target.read_back && setting.data.find("restarted") == setting.data.end();
    if (read_back) {
        readBack(exchange, setting);
    }
    exchange.restoreStream();
    if (read_back) {
        // As reported, with the stream as it is once the operation is done.
        result.read_back = configJson(exchange.device());
    }
    return result;
}

OperationResult runConfig(OperationTarget const& target) {
    // A report that a streaming tracker's lines keep from coming whole is asked again with the
    // stream off (readConfig); most come whole, and then the stream is never stopped.
    RtlsExchange exchange(target.rtls, target.ack_delay_ms, target.tracker_streaming);
    exchange.readConfig();
    // The report shows the stream as it is once the command is done.
    exchange.restoreStream();
    return {configTable(exchange.device()), configJson(exchange.device()), nullptr};
}

OperationResult runStream(bool on, OperationTarget const& target) {
    RtlsExchange exchange(target.rtls, target.ack_delay_ms, target.tracker_streaming);
    if (on) {
        exchange.requireKind(Needs::Tracker, "the tracker stream");
        exchange.require(exchange.device().enableTrackerStream(),
                         "the device did not acknowledge the tracker stream switch");
    } else {
        // The device sends no acknowledgement for this one.
        exchange.device().disableTrackerStream();
    }
    return {std::string("tracker stream: ") + (on ? "on" : "off"),
            {{"tracker_stream_enabled", on}},
            nullptr};
}

}  // namespace

std::string configTable(RtlsDevice const& device) {
    std::vector<std::pair<std::string, std::string>> rows;
    rows.reserve(std::size(anchornet::kRtlsSettings));
    for (auto const& setting : anchornet::kRtlsSettings) {
        rows.emplace_back(setting.label, anchornet::showSetting(setting, setting.value(device)));
    }
    return alignedTable(rows);
}

nlohmann::ordered_json configJson(RtlsDevice const& device) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (auto const& setting : anchornet::kRtlsSettings) {
        auto const value = setting.value(device);
        // Labels and network IDs are hexadecimal text in every output format.
        if (setting.format == anchornet::SettingFormat::Hex) {
            json[setting.json_name] = anchornet::showSetting(setting, value);
            continue;
        }
        std::visit([&](auto const& v) { json[setting.json_name] = v; }, value);
    }
    return json;
}

PreparedOperation prepareRtlsOperation(std::string_view name, nlohmann::json const& args) {
    if (name == "rtls.config") {
        return runConfig;
    }
    if (name == "rtls.stream") {
        bool const on = switchArgument(args, "state");
        return [on](OperationTarget const& target) { return runStream(on, target); };
    }
    auto const& makers = settingMakers();
    auto const maker = makers.find(name);
    if (maker == makers.end()) {
        throw OperationError(OperationError::Kind::BadRequest,
                             "unknown operation '" + std::string(name) + "'");
    }
    return [setting = maker->second(args)](OperationTarget const& target) {
        return runSetting(setting, target);
    };
}

}  // namespace velmora::operations
