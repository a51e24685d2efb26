/*
 * Turns the text of the configuration file into a checked ServiceConfig, or into one error with
 * file, line and key. parseConfigText() works on the text alone: [mqtt] first, since the devices
 * inherit its publish settings and are checked against its prefix and protocol, then devices, site
 * and control. readConfigFile() adds what needs the disk: device paths, TLS files, the site file
 * and the secrets. Inside, a fault is thrown as ConfigFailure and becomes a result at the edge, so
 * the first fault found is the one reported.
 */
#include <uwbd/ConfigParser.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <tuple>
#include <utility>

#include <sys/stat.h>

#include <toml++/toml.h>

#include <control/ControlSocket.h>
#include <operations/Operation.h>
#include <tomlfile/RegularFile.h>

#include <uwbd/ConfigFiles.h>
#include <uwbd/ConfigPaths.h>

namespace velmora::uwbd {

using ConfigFailure = tomlfile::FileFailure;
using tomlfile::lineOf;
using tomlfile::TomlTableReader;

namespace {

constexpr std::string_view kServiceTopicLevel = "uwbd";
// MQTT carries a topic and a client id as a string of at most 65535 bytes; the broker in use
// takes client ids of any length up to that under MQTT 3.1.1, which uwbd speaks.
constexpr std::size_t kMqttStringLimit = 65535;
// sockaddr_un's sun_path holds 108 bytes with the closing NUL.
constexpr std::size_t kMaxSocketPath = 108;
// The longest level uwbd puts after a device's name, with filter = true and without.
constexpr std::string_view kLongestFilteredSuffix = "/zone/event";
// The suffixes are measured with their leading '/', which is part of the topic's length.
constexpr std::string_view kLongestPlainSuffix = "/position";
constexpr std::string_view kServiceStatusSuffix = "/uwbd/status";

// Characters that no topic may hold: the broker and the client library refuse a message whose
// topic has a control character (C0, DEL or C1, as UTF-8), so every position would be lost.
bool holdsControlCharacter(std::string const& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto const byte = static_cast<unsigned char>(text[i]);
        // In UTF-8 the C1 characters are 0xc2 followed by 0x80 to 0x9f. The second byte must be
        // checked too: 0xc2 0xa0, a no-break space, is allowed.
        bool const c1 = byte == 0xc2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9f;
        if (byte < 0x20 || byte == 0x7f || c1) {
            return true;
        }
    }
    return false;
}

constexpr char const* kControlCharacterProblem =
    "must not hold control characters (it is part of every topic)";

// A topic prefix: levels separated by '/', none empty, no wildcards.
std::optional<std::string> topicPrefixProblem(std::string const& prefix) {
    // Must come first: front() and back() further down need at least one character.
    if (prefix.empty()) {
        return "must not be empty";
    }
    if (holdsControlCharacter(prefix)) {
        return kControlCharacterProblem;
    }
    if (prefix.find_first_of("+#") != std::string::npos) {
        return "must not hold the wildcards '+' or '#'";
    }
    if (prefix.front() == '/' || prefix.back() == '/' || prefix.find("//") != std::string::npos) {
        return "must not start or end with '/' or hold an empty level";
    }
    // The broker keeps topics whose first level starts with '$' for itself and drops what a
    // client publishes there; no level of uwbd's starts so.
    if (prefix.front() == '$' || prefix.find("/$") != std::string::npos) {
        return "no level may start with '$' (the broker keeps such topics for itself)";
    }
    // "/uwbd/status" takes 12 bytes, so a prefix may have up to 65523. Device topics are checked
    // later, once the names are known.
    if (prefix.size() + kServiceStatusSuffix.size() > kMqttStringLimit) {
        return "too long: a topic holds at most 65535 bytes";
    }
    return std::nullopt;
}

// The publish keys (max_rate_hz, min_move_mm, heartbeat_s, qos, retain_last_position, outage), in
// [mqtt] (the defaults) or a [[device]] table.
PublishPolicySettings readPublishKeys(TomlTableReader& table, PublishPolicySettings settings) {
    // settings comes in holding the defaults, and a key that is absent leaves its field alone.
    // With qos = 1 in [mqtt], a device without a qos key gets 1, and one with qos = 0 gets 0.
    settings.max_rate_hz = table.number("max_rate_hz", 0, 1000).value_or(settings.max_rate_hz);
    settings.min_move_mm = table.number("min_move_mm", 0, 100000).value_or(settings.min_move_mm);
    settings.heartbeat_s = table.number("heartbeat_s", 0.1, 3600).value_or(settings.heartbeat_s);
    settings.qos = static_cast<int>(table.integer("qos", 0, 1).value_or(settings.qos));
    settings.retain_last_position =
        table.flag("retain_last_position").value_or(settings.retain_last_position);
    settings.expiry_s = static_cast<int>(
        table.integer("position_expiry_s", 0, 86400 * 365).value_or(settings.expiry_s));
    if (auto outage = table.choice("outage", {"all", "latest", "none"})) {
        // The three words given to choice() leave "none" for the last branch.
        settings.outage = *outage == "all"      ? OutageMode::All
                          : *outage == "latest" ? OutageMode::Latest
                                                : OutageMode::None;
    }
    return settings;
}

// [mqtt]'s TLS keys; needs the keys read before (password_file's line is noted by the caller).
void readMqttTls(TomlTableReader& table, MqttConfig& mqtt, std::map<std::string, int>& lines) {
    // Notes the line of each path that is set, because the file itself is opened much later, when
    // the TOML table is gone and an error still has to name the line.
    auto const path = [&](char const* key) {
        std::string value = table.text(key).value_or("");
        if (!value.empty()) {
            lines[key] = table.lineOf(key);
        }
        return value;
    };
    mqtt.ca_file = path("ca_file");
    mqtt.ca_dir = path("ca_dir");
    mqtt.cert_file = path("cert_file");
    mqtt.key_file = path("key_file");
    mqtt.key_password_file = path("key_password_file");
    mqtt.tls_version = table.text("tls_version").value_or("");
    mqtt.tls_insecure = table.flag("tls_insecure").value_or(false);
    // True when exactly one of the two is set. The fault is put on the one that was given, since
    // that key has a line to point to.
    if (mqtt.cert_file.empty() != mqtt.key_file.empty()) {
        table.fail(mqtt.cert_file.empty() ? "key_file" : "cert_file",
                   "cert_file and key_file go together: give both or neither");
    }
    if (!mqtt.key_password_file.empty() && mqtt.key_file.empty()) {
        table.fail("key_password_file", "a key password needs a key (set mqtt.key_file)");
    }
    if (!mqtt.tls_version.empty() && mqtt.tls_version != "tlsv1.2" &&
        mqtt.tls_version != "tlsv1.3") {
        table.fail("tls_version", "must be \"tlsv1.2\" or \"tlsv1.3\"");
    }
    // key_file and key_password_file need no entry in the list below: the checks above have
    // already refused them without a cert_file.
    if (!mqtt.tls()) {
        // TLS is on only with CA certificates: anything else would be silently unused.
        for (auto const& [key, given] : {std::pair{"cert_file", !mqtt.cert_file.empty()},
                                         std::pair{"tls_version", !mqtt.tls_version.empty()},
                                         std::pair{"tls_insecure", mqtt.tls_insecure}}) {
            if (given) {
                table.fail(key, "needs TLS: set mqtt.ca_file or mqtt.ca_dir");
            }
        }
    }
}

MqttConfig readMqtt(toml::table const& root, std::string const& file,
                    std::map<std::string, int>& file_lines) {
    toml::node const* node = root.get("mqtt");
    if (node == nullptr) {
        throw ConfigFailure(ConfigError{file, 0, "mqtt", "missing; the [mqtt] table is required"});
    }
    if (!node->is_table()) {
        throw ConfigFailure(ConfigError{
            file, lineOf(*node), "mqtt",
            "expected a table, not " + std::string(tomlfile::describeType(node->type()))});
    }
    TomlTableReader table(*node->as_table(), "mqtt", file, lineOf(*node));
    MqttConfig mqtt;
    // Read as a required key, which is why the result is used without a test.
    mqtt.host = *table.text("host", true);
    if (mqtt.host.empty()) {
        table.fail("host", "must not be empty");
    }
    mqtt.port = static_cast<int>(table.integer("port", 1, 65535).value_or(mqtt.port));
    mqtt.topic_prefix = table.text("topic_prefix").value_or(mqtt.topic_prefix);
    if (auto problem = topicPrefixProblem(mqtt.topic_prefix)) {
        table.fail("topic_prefix", *problem);
    }
    mqtt.client_id = table.text("client_id").value_or("");
    if (mqtt.client_id.size() > kMqttStringLimit) {
        table.fail("client_id", "longer than 65535 bytes, the most MQTT carries");
    }
    if (holdsControlCharacter(mqtt.client_id)) {
        table.fail("client_id", "must not hold control characters");
    }
    mqtt.username = table.text("username").value_or("");
    if (holdsControlCharacter(mqtt.username)) {
        // The client library refuses such a name; uwbd would connect without one.
        table.fail("username", "must not hold control characters");
    }
    mqtt.password_file = table.text("password_file").value_or("");
    // The line is noted for errors found later, when the password is read. The username has to be
    // read before this point for the check below.
    if (!mqtt.password_file.empty()) {
        file_lines["password_file"] = table.lineOf("password_file");
        if (mqtt.username.empty()) {
            table.fail("password_file", "a password needs a username (set mqtt.username)");
        }
    }
    readMqttTls(table, mqtt, file_lines);
    mqtt.queue_limit =
        static_cast<std::size_t>(table.integer("queue_limit", 1, 10000000).value_or(10000));
    mqtt.protocol = static_cast<int>(table.integer("protocol", 3, 5).value_or(3));
    // The accepted range 3 to 5 includes 4, which is not a choice here and is refused on its own.
    if (mqtt.protocol == 4) {
        table.fail("protocol", "must be 3 (MQTT 3.1.1) or 5 (MQTT 5)");
    }
    mqtt.publish = readPublishKeys(table, PublishPolicySettings{});
    // Message expiry exists only from MQTT 5 on. This check also means that under protocol 3 the
    // devices inherit an expiry of 0.
    if (mqtt.publish.expiry_s > 0 && mqtt.protocol != 5) {
        table.fail("position_expiry_s", "needs MQTT 5: set mqtt.protocol = 5");
    }
    table.finish();
    return mqtt;
}

// control.mqtt_operations: the operations uwbd takes from the broker, each named once.
std::vector<std::string> readMqttOperations(TomlTableReader& table) {
    std::vector<std::string> names;
    toml::array const* list = table.array("mqtt_operations");
    if (list == nullptr) {
        // Without the key the list is empty, and no operation is taken from the broker.
        return names;
    }
    for (auto const& element : *list) {
        auto const* name = element.as_string();
        if (name == nullptr) {
            table.fail("mqtt_operations", "must list operation names (text)");
        }
        std::string const text = name->get();
        if (operations::findOperation(text) == nullptr) {
            table.fail("mqtt_operations", "names an unknown operation '" + text +
                                              "' (the names are in docs/control.md)");
        }
        // A linear search will do for a short list and keeps the names in the order they were
        // written.
        if (std::find(names.begin(), names.end(), text) != names.end()) {
            table.fail("mqtt_operations", "names '" + text + "' twice");
        }
        names.push_back(text);
    }
    return names;
}

// [control]: optional; without it the socket is in uwbd's runtime folder.
ControlConfig readControl(toml::table const& root, std::string const& file) {
    ControlConfig control;
    // Set before the table is looked for, so that a file without [control] still gets a socket
    // path.
    control.socket = control::defaultControlSocket();
    toml::node const* node = root.get("control");
    if (node == nullptr) {
        return control;
    }
    if (!node->is_table()) {
        throw ConfigFailure(ConfigError{
            file, lineOf(*node), "control",
            "expected a table, not " + std::string(tomlfile::describeType(node->type()))});
    }
    TomlTableReader table(*node->as_table(), "control", file, lineOf(*node));
    if (auto socket = table.text("socket")) {
        control.socket = *socket;
        // Tells a path written in the file apart from the default, even where the two are equal.
        control.socket_given = true;
        // The limit of 108 includes the closing NUL: 107 characters pass, 108 are refused.
        if (socket->size() >= kMaxSocketPath) {
            table.fail("socket", "longer than a socket path may be (107 bytes)");
        }
        // An empty text is a valid choice and means no socket, so it is let through before front()
        // is used.
        if (!socket->empty() && socket->front() != '/') {
            table.fail("socket", "must be an absolute path (or \"\" for none)");
        }
    }
    control.group = table.text("group").value_or("");
    if (holdsControlCharacter(control.group)) {
        table.fail("group", "must not hold control characters");
    }
    control.writes = table.flag("writes").value_or(true);
    control.request_timeout_s =
        static_cast<int>(table.integer("request_timeout_s", 1, 3600).value_or(10));
    control.mqtt_operations = readMqttOperations(table);
    table.finish();
    return control;
}

std::optional<std::string> deviceNameProblem(std::string const& name) {
    if (name.empty()) {
        return "must not be empty";
    }
    // A '/' would split the name into two levels, and '+' and '#' are wildcards that a published
    // topic may not hold.
    if (name.find_first_of("/+#") != std::string::npos) {
        return "must not hold '/', '+' or '#' (it is a level of the device's topics)";
    }
    if (holdsControlCharacter(name)) {
        return kControlCharacterProblem;
    }
    // Such a device would publish beneath the same level as the service's own status.
    if (name == kServiceTopicLevel) {
        return "\"uwbd\" is taken by the service's own status topic";
    }
    if (name.front() == '$') {
        return "must not start with '$' (the broker keeps such topic levels for itself)";
    }
    return std::nullopt;
}

Simulation simulationFor(std::string const& text) {
    if (text == "tracker") {
        return Simulation::Tracker;
    }
    if (text == "anchor") {
        return Simulation::Anchor;
    }
    // Everything else ends here, so pass only words from a fixed list; readRtlsKeys() passes just
    // "tracker" and "anchor".
    return Simulation::Beacon;
}

void readRtlsKeys(TomlTableReader& table, DeviceConfig& device) {
    if (auto update = table.integer("update_ms", 100, 60000)) {
        // 250 leaves a remainder of 50 and is refused; 300 passes. The upper limit of 60000 also
        // fits the 16-bit field, whose largest value is 65535.
        if (*update % 100 != 0) {
            table.fail("update_ms", "must be a multiple of 100 ms");
        }
        device.update_ms = static_cast<uint16_t>(*update);
    }
    if (auto message = table.choice("message", {"long", "short"})) {
        // Assigned only when the key is given; otherwise the default of DeviceConfig stays. The
        // same holds for simulate and anchor_values.
        device.long_messages = *message == "long";
    }
    if (auto simulate = table.choice("simulate", {"tracker", "anchor"})) {
        device.simulate = simulationFor(*simulate);
    }
    if (auto values = table.choice("anchor_values", {"raw", "emulator"})) {
        device.anchor_values = *values == "emulator" ? messages::AnchorValues::WithEmulatorMeaning
                                                     : messages::AnchorValues::Raw;
    }
    device.filter = table.flag("filter").value_or(false);
    // Naming the key here gives a reason that fits the kind, which tells the user more than an
    // unknown key would.
    table.refuse("mode", "applies to kind \"beacon\" only");
}

void readBeaconKeys(TomlTableReader& table, DeviceConfig& device) {
    if (auto mode = table.choice("mode", {"binary", "text"})) {
        // Without the key the optional stays empty, and BeaconSession::configure() then leaves the
        // beacon's output mode as it is.
        device.binary_output = *mode == "binary";
    }
    // With a single word to choose from, a result can only mean "beacon".
    if (table.choice("simulate", {"beacon"})) {
        device.simulate = Simulation::Beacon;
    }
    table.refuse("update_ms", "applies to kind \"rtls\" only");
    table.refuse("message", "applies to kind \"rtls\" only");
    table.refuse("anchor_values", "applies to kind \"rtls\" only");
    table.refuse("filter", "applies to kind \"rtls\" only");
}

void readRecordKeys(TomlTableReader& table, DeviceConfig& device) {
    // An absent key means no recording, while an empty text is a mistake and is refused.
    if (auto record = table.text("record")) {
        if (record->empty()) {
            table.fail("record", "must not be empty");
        }
        device.record = *record;
        device.record_line = table.lineOf("record");
    } else {
        // Limits without a recording would have no effect, so they are refused instead of being
        // ignored.
        table.refuse("record_max_mb", "applies only with record = \"PATH\"");
        table.refuse("record_keep", "applies only with record = \"PATH\"");
        return;
    }
    device.record_max_mb =
        static_cast<unsigned>(table.integer("record_max_mb", 0, 1024 * 1024).value_or(64));
    device.record_keep = static_cast<unsigned>(table.integer("record_keep", 0, 1000).value_or(4));
}

DeviceConfig readDevice(toml::table const& node, std::size_t index, std::string const& file,
                        PublishPolicySettings const& publish, bool expiry_allowed) {
    // index counts from 1, so the first [[device]] table appears in messages as device[1].
    TomlTableReader table(node, "device[" + std::to_string(index) + "]", file, lineOf(node));
    DeviceConfig device;
    device.line = table.line();
    device.name = *table.text("name", true);
    if (auto problem = deviceNameProblem(device.name)) {
        table.fail("name", *problem);
    }
    std::string const kind = *table.choice("kind", {"rtls", "beacon"}, true);
    device.kind = kind == "rtls" ? DeviceKind::Rtls : DeviceKind::Beacon;
    // The keys of the kind come before the port, because they set simulate, and simulate decides
    // whether a port is required.
    if (device.kind == DeviceKind::Rtls) {
        readRtlsKeys(table, device);
    } else {
        readBeaconKeys(table, device);
    }
    // Required only for a real device. For a simulated one it is still read, so that giving both
    // can be reported.
    auto port = table.text("port", device.simulate == Simulation::None);
    if (port && device.simulate != Simulation::None) {
        table.fail("port", "give either port or simulate, not both");
    }
    device.port = port.value_or("");
    if (port && port->empty()) {
        table.fail("port", "must not be empty");
    }
    if (port) {
        device.port_line = table.lineOf("port");
    }
    if (auto baud = table.integer("baud", 0, 4000000)) {
        // The wide range above only bounds the number; this set holds the rates that are accepted.
        static std::set<int64_t> const rates{9600, 19200, 38400, 57600, 115200};
        if (rates.count(*baud) == 0) {
            table.fail("baud", "must be 9600, 19200, 38400, 57600 or 115200");
        }
        device.baud = static_cast<unsigned>(*baud);
    }
    // At most a second, so that a stop never waits longer than that for a read.
    device.timeout =
        std::chrono::milliseconds(table.integer("timeout_ms", 50, 1000).value_or(1000));
    readRecordKeys(table, device);
    // Starts from the settings of [mqtt], so the device's own keys override them one by one.
    device.publish = readPublishKeys(table, publish);
    // An inherited value cannot cause this: readMqtt() has already refused an expiry without MQTT
    // 5. The fault therefore lies in the device's own key.
    if (device.publish.expiry_s > 0 && !expiry_allowed) {
        table.fail("position_expiry_s", "needs MQTT 5: set mqtt.protocol = 5");
    }
    table.finish();
    return device;
}

// Every topic of the device within MQTT's limit, so that no publish is refused.
void checkTopicLength(DeviceConfig const& device, std::string const& prefix,
                      std::string const& file, std::size_t index, toml::table const& table) {
    // The 1 below is the '/' between prefix and name. With a prefix of 5 bytes, a device without
    // filter has 65535 - 5 - 1 - 9 = 65520 bytes left for its name.
    std::size_t const suffix =
        device.filter ? kLongestFilteredSuffix.size() : kLongestPlainSuffix.size();
    if (prefix.size() + 1 + device.name.size() + suffix > kMqttStringLimit) {
        throw ConfigFailure(ConfigError{
            file, lineOf(*table.get("name")), "device[" + std::to_string(index) + "].name",
            "too long: with the topic prefix it makes topics over 65535 bytes, the most MQTT "
            "carries"});
    }
}

std::vector<DeviceConfig> readDevices(toml::table const& root, std::string const& file,
                                      std::string const& prefix,
                                      PublishPolicySettings const& publish, bool expiry_allowed) {
    toml::node const* node = root.get("device");
    if (node == nullptr) {
        throw ConfigFailure(
            ConfigError{file, 0, "device", "missing; give one [[device]] table per device"});
    }
    // A single [device] table is not an array of tables and is refused here, which is what lets
    // the loop below use as_table() without a test.
    if (!node->is_array_of_tables()) {
        throw ConfigFailure(ConfigError{file, lineOf(*node), "device",
                                        "expected [[device]] tables (an array of tables), not " +
                                            std::string(tomlfile::describeType(node->type()))});
    }
    std::vector<DeviceConfig> devices;
    std::size_t index = 0;
    for (auto const& element : *node->as_array()) {
        // The index is raised before use, and the same number serves the checks below.
        devices.push_back(readDevice(*element.as_table(), ++index, file, publish, expiry_allowed));
        // This reference is valid until the next push_back, which may move the elements; it is not
        // used beyond this turn of the loop.
        DeviceConfig const& added = devices.back();
        checkTopicLength(added, prefix, file, index, *element.as_table());
        // Stops before the last element, which is the new device itself. Since each device is
        // compared with those before it, every pair is checked once and the fault names the later
        // one.
        for (std::size_t i = 0; i + 1 < devices.size(); ++i) {
            std::string const key = "device[" + std::to_string(index) + "]";
            if (devices[i].name == added.name) {
                throw ConfigFailure(ConfigError{
                    file, lineOf(*element.as_table()->get("name")), key + ".name",
                    "\"" + added.name + "\" is already the name of the device on line " +
                        std::to_string(devices[i].line)});
            }
            // Devices that do not record all have an empty path, and these must not count as
            // equal. The port check below skips simulated devices in the same way.
            if (!added.record.empty() && devices[i].record == added.record) {
                throw ConfigFailure(ConfigError{
                    file, lineOf(*element.as_table()->get("record")), key + ".record",
                    "\"" + added.record + "\" is already the record file of the device on line " +
                        std::to_string(devices[i].line)});
            }
            if (!added.port.empty() && devices[i].port == added.port) {
                throw ConfigFailure(ConfigError{
                    file, lineOf(*element.as_table()->get("port")), key + ".port",
                    "\"" + added.port + "\" is already the port of the device on line " +
                        std::to_string(devices[i].line)});
            }
        }
    }
    return devices;
}

// The top-level `site`: a path, used only by devices with filter = true.
void readSiteKey(toml::table const& root, std::string const& file, ServiceConfig& config) {
    toml::node const* node = root.get("site");
    if (node == nullptr) {
        return;
    }
    int const line = lineOf(*node);
    if (!node->is_string()) {
        throw ConfigFailure(ConfigError{
            file, line, "site",
            "expected a string, not " + std::string(tomlfile::describeType(node->type()))});
    }
    config.site_file = *node->value<std::string>();
    config.site_line = line;
    // sitePathOf() takes the first character without a test and relies on this check.
    if (config.site_file.empty()) {
        throw ConfigFailure(ConfigError{file, line, "site", "must not be empty"});
    }
    // Looks through the devices, so readDevices() has to run first; on an empty list a correct
    // site key would be refused.
    bool const used = std::any_of(config.devices.begin(), config.devices.end(),
                                  [](DeviceConfig const& device) { return device.filter; });
    if (!used) {
        throw ConfigFailure(
            ConfigError{file, line, "site", "applies only with filter = true on an RTLS device"});
    }
}

// A relative site path is taken from the configuration file's folder, so that the two files
// can move together.
std::string sitePathOf(std::string const& config_file, std::string const& site_file) {
    if (site_file.front() == '/') {
        return site_file;
    }
    auto const slash = config_file.rfind('/');
    // "/etc/uwbd/uwbd.toml" with "plan.toml" gives "/etc/uwbd/plan.toml". A configuration file
    // named without a folder leaves the site path as it is, relative to the working directory.
    return slash == std::string::npos ? site_file : config_file.substr(0, slash + 1) + site_file;
}

}  // namespace

// Compares the settings but not the line numbers, so moving a table within the file changes
// nothing. The site is compared by its text, since two readings of the same file give different
// pointers. A new setting of a device has to be added here, or a change to it goes unnoticed.
bool DeviceConfig::sameDevice(DeviceConfig const& other) const {
    return name == other.name && kind == other.kind && port == other.port && baud == other.baud &&
           timeout == other.timeout && update_ms == other.update_ms &&
           long_messages == other.long_messages && anchor_values == other.anchor_values &&
           filter == other.filter && site_text == other.site_text &&
           binary_output == other.binary_output && simulate == other.simulate &&
           record == other.record && record_max_mb == other.record_max_mb &&
           record_keep == other.record_keep && publish == other.publish;
}

// The password counts by its content and the path of its file does not, so the same password from
// another file compares equal. The publish defaults are left out: they are merged into the
// devices, where sameDevice() compares them.
bool MqttConfig::operator==(MqttConfig const& other) const {
    return host == other.host && port == other.port && topic_prefix == other.topic_prefix &&
           client_id == other.client_id && username == other.username &&
           password == other.password && ca_file == other.ca_file && ca_dir == other.ca_dir &&
           cert_file == other.cert_file && key_file == other.key_file &&
           key_password_file == other.key_password_file && key_password == other.key_password &&
           tls_version == other.tls_version && tls_insecure == other.tls_insecure &&
           queue_limit == other.queue_limit && keepalive_s == other.keepalive_s &&
           protocol == other.protocol;
}

// socket_given is left out, so writing the default path into the file compares equal to leaving it
// out.
bool ControlConfig::operator==(ControlConfig const& other) const {
    return socket == other.socket && group == other.group && writes == other.writes &&
           request_timeout_s == other.request_timeout_s && mqtt_operations == other.mqtt_operations;
}

// Opens no file itself; file serves to name the source in errors.
ConfigResult parseConfigText(std::string_view text, std::string const& file) {
    ConfigResult result;
    try {
        toml::table const root = toml::parse(text, file);
        ServiceConfig config;
        // The lines are stored in the result, not in the configuration, because the later checks
        // of readConfigFile() need them for their errors.
        config.mqtt = readMqtt(root, file, result.mqtt_file_lines);
        // Takes the prefix, publish settings and protocol that were just read, so this order
        // cannot be changed.
        config.devices = readDevices(root, file, config.mqtt.topic_prefix, config.mqtt.publish,
                                     config.mqtt.protocol == 5);
        readSiteKey(root, file, config);
        config.control = readControl(root, file);
        for (auto const& [key, node] : root) {
            // Runs after the known tables, so a fault inside one of them is reported before a
            // stray key beside it.
            if (key.str() != "mqtt" && key.str() != "device" && key.str() != "site" &&
                key.str() != "control") {
                throw ConfigFailure(ConfigError{file, static_cast<int>(key.source().begin.line),
                                                std::string(key.str()), "unknown table or key"});
            }
        }
        // The last step of the try block: a fault before it leaves config empty, and callers can
        // test that alone.
        result.config = std::move(config);
    } catch (toml::parse_error const& e) {
        // A syntax error has a line but no key, so the key stays empty.
        result.error = ConfigError{file, static_cast<int>(e.source().begin.line), "",
                                   std::string(e.description())};
    } catch (ConfigFailure const& failure) {
        result.error = failure.error;
    }
    return result;
}

// Reads and checks the site file and hands it to every device with filter = true. Its own
// faults name the site file, its line and its key; one that cannot be read names the `site` key.
std::optional<ConfigError> readSite(std::string const& file, ServiceConfig& config) {
    // No site key means that there is nothing to read, which is no error.
    if (config.site_file.empty()) {
        return std::nullopt;
    }
    std::string const path = sitePathOf(file, config.site_file);
    std::string text;
    if (auto problem = tomlfile::readRegularFile(path, text)) {
        // The fault is put on the site key of the configuration, since a file that cannot be read
        // has no line of its own to name.
        return ConfigError{file, config.site_line, "site", "cannot read " + path + ": " + *problem};
    }
    tracking::SiteResult parsed = tracking::parseSiteText(text, path);
    if (!parsed.site) {
        return parsed.error;
    }
    // One site, shared and constant, serves all the filtering devices, so it is parsed and stored
    // once.
    auto const site = std::make_shared<tracking::Site const>(std::move(*parsed.site));
    for (auto& device : config.devices) {
        if (device.filter) {
            device.site = site;
            // The text is kept beside the parsed site because sameDevice() compares it to notice
            // an edited site file.
            device.site_text = text;
        }
    }
    return std::nullopt;
}

namespace {

// A file of [mqtt] that the library reads itself: it must be a regular file uwbd can read.
std::optional<ConfigError> fileProblem(ConfigResult& result, std::string const& file,
                                       std::string const& key, std::string const& path) {
    // The key is not set, so there is no file to check.
    if (path.empty()) {
        return std::nullopt;
    }
    if (auto problem = tomlfile::checkRegularFile(path)) {
        // The line was noted by readMqttTls() when the path was read; it is there for every path
        // that is not empty.
        return ConfigError{file, result.mqtt_file_lines[key], "mqtt." + key,
                           "cannot read " + path + ": " + *problem};
    }
    return std::nullopt;
}

// A one-line secret (a password): read without its line end.
std::optional<ConfigError> readSecret(ConfigResult& result, std::string const& file,
                                      std::string const& key, std::string const& path,
                                      std::string& secret) {
    if (path.empty()) {
        return std::nullopt;
    }
    if (auto problem = tomlfile::readRegularFile(path, secret)) {
        return ConfigError{file, result.mqtt_file_lines[key], "mqtt." + key,
                           "cannot read " + path + ": " + *problem};
    }
    // Everything from the first line end on is cut, so "abc\r\nxyz" gives "abc". Spaces are kept,
    // as they may belong to the password.
    auto const end = secret.find_first_of("\r\n");
    if (end != std::string::npos) {
        secret.erase(end);
    }
    return std::nullopt;
}

}  // namespace

// Goes from the text to the files it names and stops at the first fault. Each failing step after
// parsing sets error and clears config, so a half-checked configuration is never returned; a new
// step has to do the same.
ConfigResult readConfigFile(std::string const& file) {
    std::string text;
    if (auto problem = tomlfile::readRegularFile(file, text)) {
        ConfigResult result;
        result.error = ConfigError{file, 0, "", "cannot read the file: " + *problem};
        return result;
    }
    ConfigResult result = parseConfigText(text, file);
    // The error from parsing is already in the result.
    if (!result.config) {
        return result;
    }
    if (auto problem = checkDevicePaths(*result.config, file)) {
        result.error = *problem;
        result.config.reset();
        return result;
    }
    // Refers into result.config and is not valid after reset(), which is why each failing branch
    // returns right after it.
    MqttConfig& mqtt = result.config->mqtt;
    for (auto const& [key, path] :
         {std::pair{"ca_file", mqtt.ca_file}, std::pair{"cert_file", mqtt.cert_file},
          std::pair{"key_file", mqtt.key_file}}) {
        // These files are only checked, not kept: their paths are what the configuration carries
        // on.
        if (auto problem = fileProblem(result, file, key, path)) {
            result.error = *problem;
            result.config.reset();
            return result;
        }
    }
    if (!mqtt.ca_dir.empty()) {
        struct stat info {};
        // stat() follows links, so a link to a folder is accepted.
        if (::stat(mqtt.ca_dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            result.error = ConfigError{file, result.mqtt_file_lines["ca_dir"], "mqtt.ca_dir",
                                       mqtt.ca_dir + " is not a folder"};
            result.config.reset();
            return result;
        }
    }
    // Passes the configuration by reference, because the parsed site is stored in its devices.
    if (auto problem = readSite(file, *result.config)) {
        result.error = *problem;
        result.config.reset();
        return result;
    }
    // The third element is a pointer, so that the secret is written into the configuration and not
    // into a copy held by the list.
    for (auto const& [key, path, secret] :
         {std::tuple{"password_file", mqtt.password_file, &mqtt.password},
          std::tuple{"key_password_file", mqtt.key_password_file, &mqtt.key_password}}) {
        if (auto problem = readSecret(result, file, key, path, *secret)) {
            result.error = *problem;
            result.config.reset();
            return result;
        }
    }
    // After reading, so that a file that is no regular file is reported as such.
    if (auto problem = secretFileProblem(mqtt)) {
        // problem->key is the bare name, such as "key_file", under which the line was noted; the
        // message shows it as "mqtt.key_file".
        result.error = ConfigError{file, result.mqtt_file_lines[problem->key],
                                   "mqtt." + problem->key, problem->message};
        result.config.reset();
        return result;
    }
    return result;
}

}  // namespace velmora::uwbd
