// The configuration checks: a good file gives every value (defaults filled in), a wrong one the
// line and the key of its first fault.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <tests/support/TempDir.h>
#include <uwbd/ConfigParser.h>

namespace velmora::uwbd {
namespace {

// The two devices split the work: the tracker sets update_ms, message, anchor_values and
// timeout_ms but no baud, the beacon sets simulate, mode and baud but no timeout_ms or update_ms.
// What one leaves out is then checked as a default, so a key added to either text may take a
// default out of the test.
TEST(UwbdConfig, ReadsEveryKeyAndFillsDefaults) {
    auto const result = parseConfigText(R"([mqtt]
host = "broker.local"
port = 8883
topic_prefix = "site-a/gateway-3"
queue_limit = 500

[[device]]
name = "tracker-1"
kind = "rtls"
port = "/dev/serial/by-id/usb-tracker-if00"
update_ms = 200
message = "short"
anchor_values = "emulator"
timeout_ms = 500

[[device]]
name = "beacon-1"
kind = "beacon"
simulate = "beacon"
mode = "text"
baud = 57600
)",
                                        "uwbd.toml");
    // A failed parse leaves config empty, so the test must stop here before it is dereferenced.
    // The parser's own error text is printed to show which line it refused.
    ASSERT_TRUE(result.config) << result.error.text();
    auto const& config = *result.config;
    EXPECT_EQ(config.mqtt.host, "broker.local");
    EXPECT_EQ(config.mqtt.port, 8883);
    EXPECT_EQ(config.mqtt.topic_prefix, "site-a/gateway-3");
    EXPECT_EQ(config.mqtt.queue_limit, 500u);
    ASSERT_EQ(config.devices.size(), 2u);
    auto const& tracker = config.devices[0];
    EXPECT_EQ(tracker.name, "tracker-1");
    EXPECT_EQ(tracker.kind, DeviceKind::Rtls);
    EXPECT_EQ(tracker.port, "/dev/serial/by-id/usb-tracker-if00");
    // The tracker's table has no baud key, so this is the default rate. The beacon below gives
    // 57600 to show that a written rate replaces it.
    EXPECT_EQ(tracker.baud, 115200u);
    EXPECT_EQ(tracker.timeout.count(), 500);
    EXPECT_EQ(tracker.update_ms, 200);
    // The text message = "short" ends up as a flag: short is false, so long messages have to be
    // asked for.
    EXPECT_EQ(tracker.long_messages, false);
    EXPECT_EQ(tracker.anchor_values, messages::AnchorValues::WithEmulatorMeaning);
    EXPECT_EQ(tracker.simulate, Simulation::None);
    EXPECT_EQ(tracker.line, 7);
    auto const& beacon = config.devices[1];
    EXPECT_EQ(beacon.kind, DeviceKind::Beacon);
    EXPECT_EQ(beacon.simulate, Simulation::Beacon);
    // mode = "text" is likewise stored as a flag, with text as the false side.
    EXPECT_EQ(beacon.binary_output, false);
    EXPECT_EQ(beacon.baud, 57600u);
    // No timeout_ms was given, so this is the default of 1000 ms, which is also the largest value
    // the key accepts.
    EXPECT_EQ(beacon.timeout.count(), 1000);
    // An update time that was not given stays unset instead of taking a default number, so code
    // that uses it has to check for a value first.
    EXPECT_FALSE(beacon.update_ms);
    // A beacon may not carry the anchor_values key at all, as AnchorValuesOfABeacon shows, yet the
    // field still holds its default, Raw.
    EXPECT_EQ(beacon.anchor_values, messages::AnchorValues::Raw);
}

// Three devices cover the three situations: record alone (size and count take their defaults),
// record with both limits given, and no recording.
TEST(UwbdConfig, RecordKeysAndTheirDefaults) {
    auto const result = parseConfigText(R"([mqtt]
host = "127.0.0.1"

[[device]]
name = "a"
kind = "rtls"
port = "/dev/a"
record = "/var/lib/uwbd/a.capture"

[[device]]
name = "b"
kind = "beacon"
port = "/dev/b"
record = "b.capture"
record_max_mb = 0
record_keep = 10

[[device]]
name = "c"
kind = "rtls"
port = "/dev/c"
)",
                                        "uwbd.toml");
    ASSERT_TRUE(result.config) << result.error.text();
    auto const& devices = result.config->devices;
    EXPECT_EQ(devices[0].record, "/var/lib/uwbd/a.capture");
    // The first device names only the record file, so 64 and 4 are the defaults that come with it.
    EXPECT_EQ(devices[0].record_max_mb, 64u);
    EXPECT_EQ(devices[0].record_keep, 4u);
    EXPECT_EQ(devices[1].record, "b.capture");
    // A written 0 must arrive as 0. If the parser took zero for "not given", the default of 64
    // would appear here.
    EXPECT_EQ(devices[1].record_max_mb, 0u);
    EXPECT_EQ(devices[1].record_keep, 10u);
    EXPECT_EQ(devices[2].record, "");
    // The copy differs from the original in record_keep alone, 5 against the default 4, so a false
    // answer from sameDevice can only come from that field.
    DeviceConfig other = devices[0];
    other.record_keep = 5;
    EXPECT_FALSE(other.sameDevice(devices[0]))
        << "a reload restarts a device whose recording changed";
}

TEST(UwbdConfig, DefaultsOfTheMqttTable) {
    // Only host is given in [mqtt], so the values checked below are defaults. The device uses
    // simulate because a device with neither port nor simulate is refused.
    auto const result = parseConfigText(
        "[mqtt]\nhost = \"127.0.0.1\"\n[[device]]\nname = \"t\"\nkind = \"rtls\"\n"
        "simulate = \"tracker\"\n",
        "f.toml");
    ASSERT_TRUE(result.config) << result.error.text();
    EXPECT_EQ(result.config->mqtt.port, 1883);
    EXPECT_EQ(result.config->mqtt.topic_prefix, "uwb");
    EXPECT_EQ(result.config->mqtt.queue_limit, 10000u);
    EXPECT_TRUE(result.config->mqtt.username.empty());
}

// Policy keys may stand in [mqtt] and in a device. Device a gives none and takes over the shared
// ones; device b gives its own for each setting except min_move_mm, so one device shows both
// overriding and inheriting.
TEST(UwbdConfig, PublishPolicyFromTheMqttTableAndEachDevice) {
    auto const result = parseConfigText(
        "[mqtt]\nhost = \"h\"\nmax_rate_hz = 5\nmin_move_mm = 20\noutage = \"latest\"\n"
        "[[device]]\nname = \"a\"\nkind = \"rtls\"\nsimulate = \"tracker\"\n"
        "[[device]]\nname = \"b\"\nkind = \"beacon\"\nsimulate = \"beacon\"\n"
        "max_rate_hz = 0\nheartbeat_s = 2.5\nqos = 1\nretain_last_position = true\n"
        "outage = \"none\"\n",
        "f.toml");
    ASSERT_TRUE(result.config) << result.error.text();
    auto const& a = result.config->devices.at(0).publish;
    auto const& b = result.config->devices.at(1).publish;
    // The values stand in field order: rate 5 and move 20 from [mqtt], heartbeat 10 by default,
    // QoS 0, not retained, outage "latest" from [mqtt]. Reordering the fields of
    // PublishPolicySettings would change what this line means.
    EXPECT_EQ(a, (uwbd::PublishPolicySettings{5, 20, 10, 0, false, uwbd::OutageMode::Latest}))
        << "[mqtt]'s, heartbeat by default";
    // The device's max_rate_hz = 0 has to win over the shared 5, so a given zero counts as given.
    // The 20 is inherited, since b sets no min_move_mm of its own.
    EXPECT_EQ(b, (uwbd::PublishPolicySettings{0, 20, 2.5, 1, true, uwbd::OutageMode::None}))
        << "the device's own where given";

    // With no policy key in either table the result must equal a default-constructed
    // PublishPolicySettings. This ties the parser's defaults to those of the struct, so the two
    // cannot drift apart unnoticed.
    auto const none = parseConfigText(
        "[mqtt]\nhost = \"h\"\n[[device]]\nname = \"a\"\nkind = \"rtls\"\nsimulate = "
        "\"tracker\"\n",
        "f.toml");
    ASSERT_TRUE(none.config);
    EXPECT_EQ(none.config->devices.at(0).publish, uwbd::PublishPolicySettings{})
        << "every position, QoS 0, not retained, all kept through an outage";
}

TEST(UwbdConfig, TheControlTableAndItsDefaults) {
    // The device comes last in each text below. In TOML a key belongs to the latest header above
    // it, so the [control] keys have to be complete before [[device]] opens.
    std::string const device =
        "[[device]]\nname = \"t\"\nkind = \"rtls\"\nsimulate = \"tracker\"\n";
    // There is no [control] table here at all. The table is optional, and control is still filled
    // with usable values.
    auto const defaults = parseConfigText("[mqtt]\nhost = \"h\"\n" + device, "f.toml");
    ASSERT_TRUE(defaults.config) << defaults.error.text();
    auto const& control = defaults.config->control;
    EXPECT_EQ(control.socket, "/run/uwbd/control.sock");
    // socket_given tells a path written in the file from the default one, which the path alone
    // could not do if somebody wrote out the default.
    EXPECT_FALSE(control.socket_given);
    EXPECT_TRUE(control.group.empty());
    EXPECT_TRUE(control.writes);
    EXPECT_EQ(control.request_timeout_s, 10);

    auto const given = parseConfigText(
        "[mqtt]\nhost = \"h\"\n[control]\nsocket = \"/tmp/u.sock\"\ngroup = \"uwb\"\n"
        "writes = false\nrequest_timeout_s = 3\n"
        "mqtt_operations = [\"rtls.config\", \"beacon.info\"]\n" +
            device,
        "f.toml");
    ASSERT_TRUE(given.config) << given.error.text();
    EXPECT_EQ(given.config->control.socket, "/tmp/u.sock");
    EXPECT_TRUE(given.config->control.socket_given);
    EXPECT_EQ(given.config->control.group, "uwb");
    EXPECT_FALSE(given.config->control.writes);
    EXPECT_EQ(given.config->control.request_timeout_s, 3);
    // The list keeps the order in which the file names the operations; comparing whole vectors
    // would fail on a sorted or otherwise reordered result.
    EXPECT_EQ(given.config->control.mqtt_operations,
              (std::vector<std::string>{"rtls.config", "beacon.info"}));
    EXPECT_TRUE(defaults.config->control.mqtt_operations.empty()) << "none by default";

    // An empty socket is a legal value and is kept as empty, although a relative path is refused.
    // The check for an absolute path therefore has to leave the empty case alone.
    auto const off =
        parseConfigText("[mqtt]\nhost = \"h\"\n[control]\nsocket = \"\"\n" + device, "f.toml");
    ASSERT_TRUE(off.config);
    EXPECT_TRUE(off.config->control.socket.empty());
}

// One faulty configuration and the error it must produce. The test puts the same two-line [mqtt]
// table in front of each, so a case holds only what is special about it.
struct BadConfig {
    // Becomes the end of the test's name, so it must be unique in the table and made of letters
    // and digits; GoogleTest does not accept spaces or dashes there.
    char const* name;
    // The text may start with further [mqtt] keys, since that table is still open at this point:
    // MqttPortZero begins with port = 0 and only then opens its device.
    char const* devices;  // appended to a good [mqtt] table of two lines
    int line;
    // The path to the key, with devices numbered from 1 in file order: device[2].name is the name
    // in the second [[device]] table, whereas the devices vector counts from 0.
    char const* key;
    char const* words;  // part of the message
};

// Empty on purpose: it only carries the BadConfig parameter to the test, and the text is parsed
// from memory, so no files have to be set up.
class UwbdBadConfig : public ::testing::TestWithParam<BadConfig> {};

// Checks the error twice, as separate fields and as finished text, because a message could be put
// together wrongly from correct fields.
TEST_P(UwbdBadConfig, NamesTheLineAndTheKey) {
    // Changing the number of lines in this head shifts the expected line of every case in the
    // table.
    std::string const text = std::string("[mqtt]\nhost = \"127.0.0.1\"\n") + GetParam().devices;
    auto const result = parseConfigText(text, "/etc/uwbd/uwbd.toml");
    ASSERT_FALSE(result.config);
    EXPECT_EQ(result.error.line, GetParam().line) << result.error.text();
    EXPECT_EQ(result.error.key, GetParam().key) << result.error.text();
    // Only a part of the message is compared, so its wording can change around the words that
    // matter to the reader.
    EXPECT_NE(result.error.text().find(GetParam().words), std::string::npos) << result.error.text();
    // rfind with position 0 can match only at the very start, so a result of 0 means "starts
    // with". For WrongType the text must begin with "/etc/uwbd/uwbd.toml:7: device[1].baud: ", the
    // form in which many editors and tools recognise a file position.
    EXPECT_EQ(result.error.text().rfind("/etc/uwbd/uwbd.toml:" + std::to_string(GetParam().line) +
                                            ": " + GetParam().key + ": ",
                                        0),
              0u)
        << result.error.text();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UwbdBadConfig,
    ::testing::Values(
        BadConfig{"MissingKind", "[[device]]\nname = \"t\"\nport = \"/dev/ttyUSB0\"\n", 3,
                  "device[1].kind", "required"},
        BadConfig{"ControlSocketRelative",
                  "[control]\nsocket = \"run/u.sock\"\n[[device]]\nname = \"t\"\nkind = "
                  "\"rtls\"\nsimulate = \"tracker\"\n",
                  4, "control.socket", "absolute"},
        BadConfig{"ControlSocketTooLong",
                  "[control]\nsocket = "
                  "\"/tmp/"
                  "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                  "aaaaaaaaaaaaaaaaaaaaaaaaa.sock\"\n[[device]]\nname = \"t\"\nkind = "
                  "\"rtls\"\nsimulate = \"tracker\"\n",
                  4, "control.socket", "longer"},
        BadConfig{"ControlUnknownKey",
                  "[control]\nsockets = \"/x\"\n[[device]]\nname = \"t\"\nkind = "
                  "\"rtls\"\nsimulate = \"tracker\"\n",
                  4, "control.sockets", "unknown"},
        BadConfig{"MqttOperationUnknown",
                  "[control]\nmqtt_operations = [\"rtls.config\", \"rtls.melt\"]\n[[device]]\n"
                  "name = \"t\"\nkind = \"rtls\"\nsimulate = \"tracker\"\n",
                  4, "control.mqtt_operations", "unknown operation 'rtls.melt'"},
        BadConfig{"MqttOperationNotText",
                  "[control]\nmqtt_operations = [1]\n[[device]]\n"
                  "name = \"t\"\nkind = \"rtls\"\nsimulate = \"tracker\"\n",
                  4, "control.mqtt_operations", "names (text)"},
        BadConfig{"MqttOperationsNotAList",
                  "[control]\nmqtt_operations = \"rtls.config\"\n[[device]]\n"
                  "name = \"t\"\nkind = \"rtls\"\nsimulate = \"tracker\"\n",
                  4, "control.mqtt_operations", "expected an array"},
        BadConfig{"MqttOperationTwice",
                  "[control]\nmqtt_operations = [\"rtls.config\", \"rtls.config\"]\n"
                  "[[device]]\nname = \"t\"\nkind = \"rtls\"\nsimulate = \"tracker\"\n",
                  4, "control.mqtt_operations", "twice"},
        BadConfig{"NegativeRate",
                  "[[device]]\nname = \"t\"\nkind = \"rtls\"\nsimulate = \"tracker\"\n"
                  "max_rate_hz = -1\n",
                  7, "device[1].max_rate_hz", "0"},
        BadConfig{"ExpiryWithoutMqtt5",
                  "[[device]]\nname = \"t\"\nkind = \"rtls\"\nsimulate = \"tracker\"\n"
                  "position_expiry_s = 5\n",
                  7, "device[1].position_expiry_s", "MQTT 5"},
        BadConfig{"QosTwo",
                  "[[device]]\nname = \"t\"\nkind = \"rtls\"\nsimulate = \"tracker\"\n"
                  "qos = 2\n",
                  7, "device[1].qos", "1"},
        BadConfig{"OutageUnknown",
                  "[[device]]\nname = \"t\"\nkind = \"rtls\"\nsimulate = \"tracker\"\n"
                  "outage = \"some\"\n",
                  7, "device[1].outage", "latest"},
        BadConfig{"HeartbeatZero",
                  "[[device]]\nname = \"t\"\nkind = \"rtls\"\nsimulate = \"tracker\"\n"
                  "heartbeat_s = 0\n",
                  7, "device[1].heartbeat_s", "0.1"},
        BadConfig{"ControlTimeoutZero",
                  "[control]\nrequest_timeout_s = 0\n[[device]]\nname = \"t\"\nkind = "
                  "\"rtls\"\nsimulate = \"tracker\"\n",
                  4, "control.request_timeout_s", "1"},
        BadConfig{"MissingPort", "[[device]]\nname = \"t\"\nkind = \"rtls\"\n", 3, "device[1].port",
                  "required"},
        BadConfig{"WrongType",
                  "[[device]]\nname = \"t\"\nkind = \"rtls\"\nport = \"/dev/a\"\nbaud = "
                  "\"fast\"\n",
                  7, "device[1].baud", "expected an integer, not a string"},
        BadConfig{"UnknownKind", "[[device]]\nname = \"t\"\nkind = \"lidar\"\nport = \"/dev/a\"\n",
                  5, "device[1].kind", "\"lidar\" is not one of \"rtls\" or \"beacon\""},
        BadConfig{"DuplicateName",
                  "[[device]]\nname = \"t\"\nkind = \"rtls\"\nport = \"/dev/a\"\n"
                  "[[device]]\nname = \"t\"\nkind = \"beacon\"\nport = \"/dev/b\"\n",
                  8, "device[2].name", "already the name of the device on line 3"},
        BadConfig{"DuplicatePort",
                  "[[device]]\nname = \"a\"\nkind = \"rtls\"\nport = \"/dev/a\"\n"
                  "[[device]]\nname = \"b\"\nkind = \"beacon\"\nport = \"/dev/a\"\n",
                  10, "device[2].port", "already the port"},
        BadConfig{"UnknownKey",
                  "[[device]]\nname = \"t\"\nkind = \"rtls\"\nport = \"/dev/a\"\nbuad = 9600\n", 7,
                  "device[1].buad", "unknown key"},
        BadConfig{"KeyOfTheOtherKind",
                  "[[device]]\nname = \"t\"\nkind = \"beacon\"\nport = \"/dev/a\"\nupdate_ms = "
                  "100\n",
                  7, "device[1].update_ms", "applies to kind \"rtls\" only"},
        BadConfig{"AnchorValuesOfABeacon",
                  "[[device]]\nname = \"t\"\nkind = \"beacon\"\nport = \"/dev/a\"\nanchor_values = "
                  "\"raw\"\n",
                  7, "device[1].anchor_values", "applies to kind \"rtls\" only"},
        BadConfig{"UnknownAnchorValues",
                  "[[device]]\nname = \"t\"\nkind = \"rtls\"\nport = \"/dev/a\"\nanchor_values = "
                  "\"metres\"\n",
                  7, "device[1].anchor_values", "\"metres\" is not one of"},
        BadConfig{"UnsupportedBaud",
                  "[[device]]\nname = \"t\"\nkind = \"rtls\"\nport = \"/dev/a\"\nbaud = 12345\n", 7,
                  "device[1].baud", "must be 9600"},
        BadConfig{"UpdateTimeOffStep",
                  "[[device]]\nname = \"t\"\nkind = \"rtls\"\nport = \"/dev/a\"\nupdate_ms = 150\n",
                  7, "device[1].update_ms", "multiple of 100"},
        BadConfig{"PortAndSimulate",
                  "[[device]]\nname = \"t\"\nkind = \"rtls\"\nsimulate = \"tracker\"\nport = "
                  "\"/dev/a\"\n",
                  7, "device[1].port", "either port or simulate"},
        BadConfig{"NameWithSlash",
                  "[[device]]\nname = \"a/b\"\nkind = \"rtls\"\nport = \"/dev/a\"\n", 4,
                  "device[1].name", "must not hold '/'"},
        BadConfig{"NameWithTab",
                  "[[device]]\nname = \"a\\tb\"\nkind = \"rtls\"\nport = \"/dev/a\"\n", 4,
                  "device[1].name", "control characters"},
        BadConfig{"NameWithNul",
                  "[[device]]\nname = \"a\\u0000b\"\nkind = \"rtls\"\nport = \"/dev/a\"\n", 4,
                  "device[1].name", "control characters"},
        BadConfig{"NameWithC1Control",
                  "[[device]]\nname = \"a\\u0085\"\nkind = \"rtls\"\nport = \"/dev/a\"\n", 4,
                  "device[1].name", "control characters"},
        BadConfig{"RecordNotAPath",
                  "[[device]]\nname = \"t\"\nkind = \"rtls\"\nport = \"/dev/a\"\nrecord = 5\n", 7,
                  "device[1].record", "expected a string, not an integer"},
        BadConfig{"RecordEmpty",
                  "[[device]]\nname = \"t\"\nkind = \"rtls\"\nport = \"/dev/a\"\nrecord = \"\"\n",
                  7, "device[1].record", "must not be empty"},
        BadConfig{"RecordSizeAsText",
                  "[[device]]\nname = \"t\"\nkind = \"beacon\"\nport = \"/dev/a\"\nrecord = "
                  "\"t.capture\"\nrecord_max_mb = \"64\"\n",
                  8, "device[1].record_max_mb", "expected an integer, not a string"},
        BadConfig{"RecordKeepNegative",
                  "[[device]]\nname = \"t\"\nkind = \"rtls\"\nport = \"/dev/a\"\nrecord = "
                  "\"t.capture\"\nrecord_keep = -1\n",
                  8, "device[1].record_keep", "-1 is out of range (0 to 1000)"},
        BadConfig{"RecordKeepWithoutRecord",
                  "[[device]]\nname = \"t\"\nkind = \"rtls\"\nport = \"/dev/a\"\nrecord_keep = 2\n",
                  7, "device[1].record_keep", "applies only with record"},
        BadConfig{"DuplicateRecord",
                  "[[device]]\nname = \"a\"\nkind = \"rtls\"\nport = \"/dev/a\"\nrecord = \"x\"\n"
                  "[[device]]\nname = \"b\"\nkind = \"rtls\"\nport = \"/dev/b\"\nrecord = \"x\"\n",
                  12, "device[2].record", "already the record file of the device on line 3"},
        BadConfig{
            "FilterNotAFlag",
            "[[device]]\nname = \"t\"\nkind = \"rtls\"\nport = \"/dev/a\"\nfilter = \"yes\"\n", 7,
            "device[1].filter", "expected true or false, not a string"},
        BadConfig{"FilterOfABeacon",
                  "[[device]]\nname = \"t\"\nkind = \"beacon\"\nport = \"/dev/a\"\nfilter = true\n",
                  7, "device[1].filter", "applies to kind \"rtls\" only"},
        BadConfig{"MqttPortZero",
                  "port = 0\n[[device]]\nname = \"t\"\nkind = \"rtls\"\nport = \"/dev/a\"\n", 3,
                  "mqtt.port", "0 is out of range (1 to 65535)"},
        BadConfig{"MqttPortAbove",
                  "port = 65536\n[[device]]\nname = \"t\"\nkind = \"rtls\"\nport = \"/dev/a\"\n", 3,
                  "mqtt.port", "65536 is out of range (1 to 65535)"},
        BadConfig{"QueueLimitZero",
                  "queue_limit = 0\n[[device]]\nname = \"t\"\nkind = \"rtls\"\nport = \"/dev/a\"\n",
                  3, "mqtt.queue_limit", "0 is out of range (1 to 10000000)"},
        BadConfig{"QueueLimitAbove",
                  "queue_limit = 10000001\n[[device]]\nname = \"t\"\nkind = \"rtls\"\nport = "
                  "\"/dev/a\"\n",
                  3, "mqtt.queue_limit", "10000001 is out of range"},
        BadConfig{"UpdateBelow",
                  "[[device]]\nname = \"t\"\nkind = \"rtls\"\nport = \"/dev/a\"\nupdate_ms = 0\n",
                  7, "device[1].update_ms", "0 is out of range (100 to 60000)"},
        BadConfig{
            "UpdateAbove",
            "[[device]]\nname = \"t\"\nkind = \"rtls\"\nport = \"/dev/a\"\nupdate_ms = 60100\n", 7,
            "device[1].update_ms", "60100 is out of range (100 to 60000)"},
        BadConfig{"TimeoutBelow",
                  "[[device]]\nname = \"t\"\nkind = \"rtls\"\nport = \"/dev/a\"\ntimeout_ms = 49\n",
                  7, "device[1].timeout_ms", "49 is out of range (50 to 1000)"},
        BadConfig{
            "TimeoutAbove",
            "[[device]]\nname = \"t\"\nkind = \"rtls\"\nport = \"/dev/a\"\ntimeout_ms = 1001\n", 7,
            "device[1].timeout_ms", "1001 is out of range (50 to 1000)"},
        BadConfig{"BaudAbove",
                  "[[device]]\nname = \"t\"\nkind = \"rtls\"\nport = \"/dev/a\"\nbaud = 4000001\n",
                  7, "device[1].baud", "out of range"},
        BadConfig{"RecordMaxNegative",
                  "[[device]]\nname = \"t\"\nkind = \"rtls\"\nport = \"/dev/a\"\nrecord = "
                  "\"t.capture\"\nrecord_max_mb = -1\n",
                  8, "device[1].record_max_mb", "-1 is out of range (0 to 1048576)"},
        BadConfig{"RecordMaxAbove",
                  "[[device]]\nname = \"t\"\nkind = \"rtls\"\nport = \"/dev/a\"\nrecord = "
                  "\"t.capture\"\nrecord_max_mb = 1048577\n",
                  8, "device[1].record_max_mb", "1048577 is out of range (0 to 1048576)"},
        BadConfig{"RecordKeepAbove",
                  "[[device]]\nname = \"t\"\nkind = \"rtls\"\nport = \"/dev/a\"\nrecord = "
                  "\"t.capture\"\nrecord_keep = 1001\n",
                  8, "device[1].record_keep", "1001 is out of range (0 to 1000)"},
        BadConfig{"PrefixOfTheBroker",
                  "topic_prefix = \"$SYS/uwb\"\n[[device]]\nname = \"t\"\nkind = \"rtls\"\nport = "
                  "\"/dev/a\"\n",
                  3, "mqtt.topic_prefix", "no level may start with '$'"},
        BadConfig{"PrefixWithADollarLevel",
                  "topic_prefix = \"a/$b\"\n[[device]]\nname = \"t\"\nkind = \"rtls\"\nport = "
                  "\"/dev/a\"\n",
                  3, "mqtt.topic_prefix", "no level may start with '$'"},
        BadConfig{"NameWithADollar",
                  "[[device]]\nname = \"$t\"\nkind = \"rtls\"\nport = \"/dev/a\"\n", 4,
                  "device[1].name", "must not start with '$'"},
        BadConfig{"DeviceAsPlainTable", "[device]\nname = \"t\"\n", 3, "device",
                  "expected [[device]] tables"},
        BadConfig{
            "UnknownTable",
            "[[device]]\nname = \"t\"\nkind = \"rtls\"\nport = \"/dev/a\"\n[logging]\nx = 1\n", 7,
            "logging", "unknown table or key"}),
    [](auto const& info) { return std::string(info.param.name); });

// Every ranged key at both of its bounds is taken (one past them is refused above).
TEST(UwbdConfig, EveryRangedKeyTakesItsBounds) {
    // Lines for each of the two tables, so that one parse can try a bound in [mqtt] and another in
    // the device.
    struct Edge {
        char const* mqtt;
        char const* device;
    };
    // The last entry sets the policy keys to their lower bounds in [mqtt] and to their upper
    // bounds in the device, since these keys are allowed in both. The recording limits come with a
    // record line because record_keep is refused without one.
    for (auto const& edge :
         {Edge{"port = 1", "timeout_ms = 50"}, Edge{"port = 65535", "timeout_ms = 1000"},
          Edge{"queue_limit = 1", "update_ms = 100"},
          Edge{"queue_limit = 10000000", "update_ms = 60000"},
          Edge{"", "record = \"c\"\nrecord_max_mb = 0\nrecord_keep = 0"},
          Edge{"", "record = \"c\"\nrecord_max_mb = 1048576\nrecord_keep = 1000"},
          Edge{"max_rate_hz = 0\nmin_move_mm = 0\nheartbeat_s = 0.1",
               "max_rate_hz = 1000\nmin_move_mm = 100000\nheartbeat_s = 3600"}}) {
        std::string const text =
            std::string("[mqtt]\nhost = \"h\"\n") + edge.mqtt +
            "\n[[device]]\nname = \"t\"\nkind = \"rtls\"\nport = \"/dev/a\"\n" + edge.device + "\n";
        auto const result = parseConfigText(text, "f.toml");
        // An EXPECT and not an ASSERT, so that one refused bound does not hide the result of the
        // entries after it; the printed keys tell which entry failed.
        EXPECT_TRUE(result.config)
            << edge.mqtt << " " << edge.device << ": " << result.error.text();
    }
    // Being accepted is not enough: the loop would also pass if a bound were taken and then
    // replaced by a default. Here the lower bounds are read back, where 1, 50 and 0 all differ
    // from the defaults 1883, 1000 and 64.
    auto const low = parseConfigText(
        "[mqtt]\nhost = \"h\"\nport = 1\nqueue_limit = 1\n[[device]]\nname = \"t\"\nkind = "
        "\"rtls\"\nport = \"/dev/a\"\ntimeout_ms = 50\nupdate_ms = 100\nrecord = \"c\"\n"
        "record_max_mb = 0\nrecord_keep = 0\n",
        "f.toml");
    ASSERT_TRUE(low.config) << low.error.text();
    EXPECT_EQ(low.config->mqtt.port, 1);
    EXPECT_EQ(low.config->mqtt.queue_limit, 1u);
    auto const& device = low.config->devices.at(0);
    EXPECT_EQ(device.timeout, std::chrono::milliseconds(50));
    EXPECT_EQ(device.update_ms, 100);
    EXPECT_EQ(device.record_max_mb, 0u);
    EXPECT_EQ(device.record_keep, 0u);
}

// MQTT carries at most 65535 bytes of client id and of topic.
TEST(UwbdConfig, ClientIdAndTopicsWithinMqttsLimit) {
    // Builds a configuration around three values. They are pasted in without escaping, so an
    // argument must not contain quotes or backslashes.
    auto const config = [](std::string const& client_id, std::string const& prefix,
                           std::string const& name) {
        return parseConfigText("[mqtt]\nhost = \"h\"\nclient_id = \"" + client_id +
                                   "\"\ntopic_prefix = \"" + prefix + "\"\n[[device]]\nname = \"" +
                                   name + "\"\nkind = \"rtls\"\nport = \"/dev/a\"\n",
                               "f.toml");
    };
    // The length limit comes from MQTT's two-byte length field, whose largest value is 65535. This
    // id just fits, and the next one is a single byte longer.
    EXPECT_TRUE(config(std::string(65535, 'c'), "p", "t").config);
    auto const long_id = config(std::string(65536, 'c'), "p", "t");
    ASSERT_FALSE(long_id.config);
    EXPECT_EQ(long_id.error.key, "mqtt.client_id");
    // <prefix>/<name>/position, and <prefix>/uwbd/status: 65535 bytes in all is the most.
    std::string const prefix(65535 - 12, 'p');
    // The prefix is 65523 bytes. "/uwbd/status" adds 12 and so does "/tt/position" (1 + 2 + 1 +
    // 8), so both topics reach exactly 65535 and are accepted.
    EXPECT_TRUE(config("c", prefix, "tt").config) << config("c", prefix, "tt").error.text();
    // One more byte makes the status topic 65524 + 12 = 65536. The name is shortened to "t" so
    // that the position topic still fits at 65524 + 11 = 65535; the prefix alone is then at fault.
    auto const long_prefix = config("c", prefix + "p", "t");
    ASSERT_FALSE(long_prefix.config);
    EXPECT_EQ(long_prefix.error.key, "mqtt.topic_prefix");
    // Here the prefix is back to the length that fits the status topic, and the third letter of
    // the name takes the position topic to 65536. The error must therefore name the device's key
    // and not the prefix.
    auto const long_topic = config("c", prefix, "ttt");
    ASSERT_FALSE(long_topic.config);
    EXPECT_EQ(long_topic.error.key, "device[1].name");
    EXPECT_NE(long_topic.error.text().find("too long"), std::string::npos);
}

TEST(UwbdConfig, SyntaxErrorNamesItsLine) {
    // The doubled equals sign is not TOML, so the fault is found before any key is checked. The
    // error must still give its line in the same "file:line: " form as the other faults.
    auto const result = parseConfigText("[mqtt]\nhost = \"a\"\nport = = 3\n", "f.toml");
    ASSERT_FALSE(result.config);
    EXPECT_EQ(result.error.line, 3);
    EXPECT_EQ(result.error.text().rfind("f.toml:3: ", 0), 0u) << result.error.text();
}

TEST(UwbdConfig, MqttProblems) {
    // The device is incomplete as well, having neither kind nor port, but the missing [mqtt] table
    // is what must be reported.
    auto const missing = parseConfigText("[[device]]\nname = \"t\"\n", "f.toml");
    ASSERT_FALSE(missing.config);
    EXPECT_EQ(missing.error.key, "mqtt");
    auto const no_host = parseConfigText("[mqtt]\nport = 1883\n", "f.toml");
    ASSERT_FALSE(no_host.config);
    EXPECT_EQ(no_host.error.line, 1);
    EXPECT_EQ(no_host.error.key, "mqtt.host");
    // In MQTT "#" is a wildcard for subscriptions and may not appear in a topic that is published
    // to, so it cannot be part of the prefix.
    auto const wildcard =
        parseConfigText("[mqtt]\nhost = \"h\"\ntopic_prefix = \"site/#\"\n", "f.toml");
    ASSERT_FALSE(wildcard.config);
    EXPECT_EQ(wildcard.error.line, 3);
    EXPECT_EQ(wildcard.error.key, "mqtt.topic_prefix");
    // The doubled backslash hands TOML the escape \t, which it turns into a real tab. The check
    // must therefore look at the decoded value; in the file's own text there is no control
    // character to find.
    auto const control =
        parseConfigText("[mqtt]\nhost = \"h\"\ntopic_prefix = \"site\\ta\"\n", "f.toml");
    ASSERT_FALSE(control.config);
    EXPECT_EQ(control.error.line, 3);
    EXPECT_EQ(control.error.key, "mqtt.topic_prefix");
    // Letters beyond ASCII are fine.
    auto const accented = parseConfigText(
        "[mqtt]\nhost = \"h\"\ntopic_prefix = \"sal\u00e9/\u00fc\"\n[[device]]\nname = "
        "\"tr\u00e4cker\"\nkind = \"rtls\"\nsimulate = \"tracker\"\n",
        "f.toml");
    // Together with NameWithC1Control this fixes the limits of the character check: accented
    // letters pass, while U+0085, which is also beyond ASCII, is refused as a control character.
    EXPECT_TRUE(accented.config) << accented.error.text();
    // Again an escape that TOML decodes, here to a line feed inside the username.
    auto const username_control =
        parseConfigText("[mqtt]\nhost = \"h\"\nusername = \"gate\\nway\"\n", "f.toml");
    ASSERT_FALSE(username_control.config);
    EXPECT_EQ(username_control.error.line, 3);
    EXPECT_EQ(username_control.error.key, "mqtt.username");
    // A password without a username is refused, and the blame goes to the key that is there,
    // password_file, not to the one that is absent.
    auto const password_alone =
        parseConfigText("[mqtt]\nhost = \"h\"\npassword_file = \"/p\"\n", "f.toml");
    ASSERT_FALSE(password_alone.config);
    EXPECT_EQ(password_alone.error.key, "mqtt.password_file");
}

// The TLS keys: what goes together, and what needs TLS (CA certificates) at all.
TEST(UwbdConfig, TlsKeysAreChecked) {
    // One set of TLS keys and the key that must be blamed for it, if any.
    struct Case {
        // Inserted below host, so the lines belong to [mqtt].
        char const* keys;
        char const* wrong_key;  // nullptr: accepted
    };
    // The two accepted cases show that either ca_file or ca_dir turns TLS on. After them come a
    // certificate without its key, a key without its certificate, a key password without a key,
    // and an unknown version. Then come TLS settings with no CA certificates, where even a
    // complete certificate and key pair is refused under cert_file, and last a flag given as text.
    Case const cases[] = {
        {"ca_file = \"/ca.pem\"\ntls_version = \"tlsv1.3\"\ntls_insecure = true", nullptr},
        {"ca_dir = \"/certs\"\ncert_file = \"/c.pem\"\nkey_file = \"/c.key\"\n"
         "key_password_file = \"/pass\"",
         nullptr},
        {"ca_file = \"/ca.pem\"\ncert_file = \"/c.pem\"", "mqtt.cert_file"},
        {"ca_file = \"/ca.pem\"\nkey_file = \"/c.key\"", "mqtt.key_file"},
        {"ca_file = \"/ca.pem\"\nkey_password_file = \"/pass\"", "mqtt.key_password_file"},
        {"ca_file = \"/ca.pem\"\ntls_version = \"sslv3\"", "mqtt.tls_version"},
        {"tls_insecure = true", "mqtt.tls_insecure"},
        {"tls_version = \"tlsv1.2\"", "mqtt.tls_version"},
        {"cert_file = \"/c.pem\"\nkey_file = \"/c.key\"", "mqtt.cert_file"},
        {"ca_file = \"/ca.pem\"\ntls_insecure = \"yes\"", "mqtt.tls_insecure"},
    };
    for (auto const& one : cases) {
        auto const result = parseConfigText(
            std::string("[mqtt]\nhost = \"h\"\n") + one.keys +
                "\n[[device]]\nname = \"t\"\nkind = \"rtls\"\nsimulate = \"tracker\"\n",
            "f.toml");
        if (one.wrong_key == nullptr) {
            EXPECT_TRUE(result.config) << one.keys << ": " << result.error.text();
        } else {
            EXPECT_FALSE(result.config) << one.keys;
            // The key matters as much as the refusal: with several TLS keys in a case, a refusal
            // for an unrelated reason would otherwise go unnoticed.
            EXPECT_EQ(result.error.key, one.wrong_key) << one.keys << ": " << result.error.text();
        }
    }
}

// For tests that need real files, because readConfigFile also opens the password, key and site
// files a configuration names. GoogleTest makes a new fixture object for each test, so the tests
// do not share a directory through it.
class UwbdConfigFile : public ::testing::Test {
protected:
    // Writing a name again replaces its contents. The tests below use this to change a file
    // between two reads, as a reload would find it.
    std::string write(std::string const& name, std::string const& text) {
        std::string path = dir_.path() + "/" + name;
        // The stream is a temporary and is destroyed at the end of this statement, which flushes
        // and closes the file. A named stream would still be open when the path is returned, and a
        // reader might see an incomplete file.
        std::ofstream(path) << text;
        return path;
    }
    // A file only its owner may read, as uwbd wants a password or key file.
    std::string writeSecret(std::string const& name, std::string const& text) {
        // The mode is set after writing because a new file gets its permissions from the umask,
        // which often lets others read it. Setting it each time also matters for a file that
        // exists already, since rewriting keeps the old mode.
        std::string path = write(name, text);
        ::chmod(path.c_str(), 0600);
        return path;
    }
    std::string configWithPassword(std::string const& password_file) {
        return write("uwbd.toml",
                     "[mqtt]\nhost = \"h\"\nusername = \"gateway\"\npassword_file = \"" +
                         password_file +
                         "\"\n[[device]]\nname = \"t\"\nkind = \"rtls\"\n"
                         "simulate = \"tracker\"\n");
    }
    // A test's files lie side by side here, which lets uwbd.toml refer to its neighbour as plain
    // "site.toml".
    velmora::tests::TempDir dir_;
};

// Text editors and echo end a file with a line feed, which would make the password wrong if it
// were sent along. The file must be owner-only, or it would be refused before its contents count.
TEST_F(UwbdConfigFile, ReadsThePasswordFileWithoutItsLineEnd) {
    std::string const file = configWithPassword(writeSecret("password", "s3cret\n"));
    auto const result = readConfigFile(file);
    ASSERT_TRUE(result.config) << result.error.text();
    EXPECT_EQ(result.config->mqtt.password, "s3cret");
}

TEST_F(UwbdConfigFile, UnreadablePasswordFileNamesItsLine) {
    // The path lies in the test's own directory, where nothing of that name has been written, so
    // the failure does not depend on the machine.
    std::string const file = configWithPassword(dir_.path() + "/no-such-password");
    auto const result = readConfigFile(file);
    ASSERT_FALSE(result.config);
    // The error points at the configuration line that names the password file, since the absent
    // file has no line to show.
    EXPECT_EQ(result.error.line, 4);
    EXPECT_EQ(result.error.key, "mqtt.password_file");
    // The system's reason for the failed open has to be in the message, so that a missing file can
    // be told from one with wrong permissions.
    EXPECT_NE(result.error.text().find("No such file or directory"), std::string::npos)
        << result.error.text();
}

// Files with secrets that others may read are refused, each named by its key; a CA file need not
// be secret.
TEST_F(UwbdConfigFile, SecretFilesReadableByOthersAreRefused) {
    // Written without tightening its mode, so an error about a CA file readable by others would
    // show up in the accepted reads below.
    std::string const ca = write("ca.pem", "certificates\n");
    // Each round opens up one of the three secret files and keeps the others private, so the error
    // can only be about that one.
    for (char const* key : {"password_file", "key_file", "key_password_file"}) {
        // The files are written anew in each round because the previous one left its exposed file
        // at 0640; writeSecret puts it back to 0600. The order is password, certificate, key, key
        // password, and the configuration text below picks them by index.
        std::string const files[] = {writeSecret("password", "p\n"), writeSecret("c.pem", "c\n"),
                                     writeSecret("c.key", "k\n"), writeSecret("pass", "q\n")};
        // These names must match those given to writeSecret above. A different name would leave
        // the real file private, and the read would then succeed where a refusal is expected.
        std::string const exposed = dir_.path() + "/" +
                                    (std::string(key) == "password_file" ? "password"
                                     : std::string(key) == "key_file"    ? "c.key"
                                                                         : "pass");
        ::chmod(exposed.c_str(), 0644);
        std::string const file =
            write("uwbd.toml", "[mqtt]\nhost = \"h\"\nusername = \"u\"\npassword_file = \"" +
                                   files[0] + "\"\nca_file = \"" + ca + "\"\ncert_file = \"" +
                                   files[1] + "\"\nkey_file = \"" + files[2] +
                                   "\"\nkey_password_file = \"" + files[3] +
                                   "\"\n[[device]]\nname = \"t\"\nkind = \"rtls\"\n"
                                   "simulate = \"tracker\"\n");
        auto const result = readConfigFile(file);
        ASSERT_FALSE(result.config) << key;
        // The key tells which of the configured files to repair, as the same configuration names
        // three secrets.
        EXPECT_EQ(result.error.key, std::string("mqtt.") + key);
        EXPECT_NE(result.error.text().find(exposed + " is readable by others; refused"),
                  std::string::npos)
            << result.error.text();
        ::chmod(exposed.c_str(), 0640);  // its group may read it
        // Nothing but the mode has changed since the refused read. 0644 and 0640 differ only in
        // the read permission for others, so it is that bit which decides, and a service group may
        // be given access.
        auto const allowed = readConfigFile(file);
        EXPECT_TRUE(allowed.config) << allowed.error.text();
        // The check above does not stop the test, so config may be empty here and is tested before
        // use. The value is the content of the key password file without its line feed, which
        // shows that the file was read and not merely checked.
        EXPECT_EQ(allowed.config ? allowed.config->mqtt.key_password : "", "q");
    }
}

// Here the configuration itself is absent. This has to come back as an ordinary error in the
// result, like a fault in the text.
TEST_F(UwbdConfigFile, MissingFileIsReported) {
    auto const result = readConfigFile(dir_.path() + "/none.toml");
    ASSERT_FALSE(result.config);
    EXPECT_NE(result.error.text().find("cannot read the file"), std::string::npos);
}

// The site file is read with the configuration: a good one reaches every filtered device, and a
// reload that changes it restarts them.
TEST_F(UwbdConfigFile, SiteFileReachesTheFilteredDevices) {
    write("site.toml", "[[zone]]\nname = \"dock\"\ncorners_mm = [[0, 0], [1000, 0], [0, 1000]]\n");
    // Two devices alike except for their name and the filter, so a difference in how they get the
    // site can only come from the filter.
    std::string const devices =
        "[[device]]\nname = \"a\"\nkind = \"rtls\"\nsimulate = \"tracker\"\nfilter = true\n"
        "[[device]]\nname = \"b\"\nkind = \"rtls\"\nsimulate = \"tracker\"\n";
    // site belongs to no table, so it has to stand before [mqtt]; further down, TOML would take it
    // as a key of whichever table is open. Its relative path is resolved to the file beside
    // uwbd.toml.
    std::string const file =
        write("uwbd.toml", "site = \"site.toml\"\n[mqtt]\nhost = \"h\"\n" + devices);
    auto const result = readConfigFile(file);
    ASSERT_TRUE(result.config) << result.error.text();
    auto const& a = result.config->devices[0];
    auto const& b = result.config->devices[1];
    EXPECT_TRUE(a.filter);
    // Stops the test if there is no site, because the next lines reach through it.
    ASSERT_TRUE(a.site);
    ASSERT_EQ(a.site->zones.size(), 1u);
    EXPECT_EQ(a.site->zones[0].name, "dock");
    EXPECT_FALSE(b.filter);
    EXPECT_FALSE(b.site) << "a device without the filter has no use for the site";

    // Only the zone's name changes, from dock to bay; uwbd.toml is left as it was. The first
    // result is kept alive, so that a and b can be compared with the new devices.
    write("site.toml", "[[zone]]\nname = \"bay\"\ncorners_mm = [[0, 0], [1000, 0], [0, 1000]]\n");
    auto const changed = readConfigFile(file);
    ASSERT_TRUE(changed.config) << changed.error.text();
    // The path in the configuration is the same in both reads, so sameDevice has to compare what
    // the site holds. A comparison of the device's own keys would miss the change.
    EXPECT_FALSE(changed.config->devices[0].sameDevice(a));
    // The device without the filter must count as unchanged, or editing the site file would
    // restart devices that do not use it.
    EXPECT_TRUE(changed.config->devices[1].sameDevice(b));
}

// One fault in the site key or in the site file, with the place where it must be reported.
struct BadSite {
    char const* name;
    char const* config_head;  // before [mqtt]
    char const* filter;       // the device's filter line
    // A null pointer and a text without content are different cases: the first leaves the file
    // absent, the second creates it.
    char const* site;         // the site file's text; nullptr: no site file
    bool in_site_file;        // the error names the site file, not uwbd.toml
    // Counted in whichever file the error names, so the same number may mean a line of uwbd.toml
    // or of site.toml.
    int line;
    // Left empty where the message has no key part, as for a syntax error, which is found before
    // there is a key to name.
    char const* key;
    // Part of the message; an empty text is found in any string and so checks nothing further.
    char const* words;
};

// Takes its parameter through WithParamInterface because UwbdConfigFile already derives from Test.
// TestWithParam would bring in a second Test base and make the class ambiguous.
class UwbdBadSite : public UwbdConfigFile, public ::testing::WithParamInterface<BadSite> {};

TEST_P(UwbdBadSite, NamesTheFileTheLineAndTheKey) {
    BadSite const& c = GetParam();
    if (c.site != nullptr) {
        write("site.toml", c.site);
    }
    std::string const file =
        write("uwbd.toml", std::string(c.config_head) +
                               "[mqtt]\nhost = \"h\"\n[[device]]\nname = \"t\"\nkind = \"rtls\"\n"
                               "simulate = \"tracker\"\n" +
                               c.filter);
    auto const result = readConfigFile(file);
    ASSERT_FALSE(result.config);
    // A fault in the value of the site key belongs to uwbd.toml, one inside the site file to that
    // file. The full path is expected even though the configuration says only "site.toml".
    std::string const named = c.in_site_file ? dir_.path() + "/site.toml" : file;
    // The separator goes with the key: with a key the text must continue as "3:
    // zone[1].corners_mm: ", without one the message follows directly after the line number.
    std::string const key = *c.key == '\0' ? "" : std::string(c.key) + ": ";
    EXPECT_EQ(result.error.text().rfind(named + ":" + std::to_string(c.line) + ": " + key, 0), 0u)
        << result.error.text();
    EXPECT_NE(result.error.text().find(c.words), std::string::npos) << result.error.text();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UwbdBadSite,
    ::testing::Values(BadSite{"SiteNotAString", "site = 5\n", "filter = true\n", nullptr, false, 1,
                              "site", "expected a string, not an integer"},
                      BadSite{"SiteEmpty", "site = \"\"\n", "filter = true\n", nullptr, false, 1,
                              "site", "must not be empty"},
                      BadSite{"SiteWithoutFilter", "site = \"site.toml\"\n", "", "", false, 1,
                              "site", "applies only with filter = true"},
                      BadSite{"SiteFileMissing", "site = \"site.toml\"\n", "filter = true\n",
                              nullptr, false, 1, "site", "No such file or directory"},
                      BadSite{"SiteFileFaultNamesItsOwnLine", "site = \"site.toml\"\n",
                              "filter = true\n",
                              "[[zone]]\nname = \"dock\"\ncorners_mm = [[0, 0], [1000, 0]]\n", true,
                              3, "zone[1].corners_mm", ""},
                      BadSite{"SiteFileSyntax", "site = \"site.toml\"\n", "filter = true\n",
                              "[frame]\nyaw_deg = = 3\n", true, 2, "", ""}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(UwbdConfig, TheExampleFileIsValid) {
    // UWBD_EXAMPLE_CONFIG has to expand to the path of the example. It is read with
    // readConfigFile, so a password, key or site file named in it would have to be readable as
    // well.
    auto const result = readConfigFile(UWBD_EXAMPLE_CONFIG);
    ASSERT_TRUE(result.config) << result.error.text();
    // The number is fixed here, so adding a device to the example or removing one means changing
    // this line too.
    EXPECT_EQ(result.config->devices.size(), 2u);
}

}  // namespace
}  // namespace velmora::uwbd
