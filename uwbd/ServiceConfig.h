#pragma once

// The configuration of uwbd as it was read from its TOML file, with every default filled in.
//
// Pure values. readConfigFile/parseConfigText (ConfigParser.h) build them and check them fully;
// whatever holds a ServiceConfig may rely on every value being in range.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <devices/DeviceKind.h>
#include <messages/TrackerFrameMessage.h>
#include <tracking/SiteFile.h>
#include <uwbd/PublishPolicy.h>

namespace velmora::uwbd {

// uwbd serves RTLS devices and master beacons (a remote is reached through its beacon).
using devices::DeviceKind;

// An emulator that uwbd runs in its own process instead of opening a port.
enum class Simulation { None, Tracker, Anchor, Beacon };

struct DeviceConfig {
    std::string name;
    DeviceKind kind = DeviceKind::Rtls;
    std::string port;  // empty when simulated
    unsigned baud = 115200;
    std::chrono::milliseconds timeout{1000};
    // RTLS, applied at every (re)connect when given.
    std::optional<uint16_t> update_ms;
    std::optional<bool> long_messages;
    // RTLS: whether each anchor group also carries the emulator's meaning of its values.
    messages::AnchorValues anchor_values = messages::AnchorValues::Raw;
    // RTLS: positions also go through the position filter and the site's zones (<name>/track,
    // <name>/zone, <name>/zone/event).
    bool filter = false;
    // With filter: the site (transform and zones) of the configuration's site file, and that
    // file's text, so that a reload restarts the device only when the site changed. Empty: no
    // site file, the identity transform and no zones.
    std::shared_ptr<tracking::Site const> site;
    std::string site_text;
    // Beacon, applied at every (re)connect when given.
    std::optional<bool> binary_output;
    Simulation simulate = Simulation::None;
    // A capture file of everything that crosses the port (empty: none), rotated once it holds
    // record_max_mb MiB (0: never), with record_keep rotated files kept beside it.
    std::string record;
    unsigned record_max_mb = 64;
    unsigned record_keep = 4;
    // Which positions go to the broker (max_rate_hz, min_move_mm, heartbeat_s); [mqtt]'s by
    // default.
    PublishPolicySettings publish;
    // Lines of the device's [[device]] header, of its port and of its record key (0: not
    // given), for messages about them.
    int line = 0;
    int port_line = 0;
    int record_line = 0;

    bool sameDevice(DeviceConfig const& other) const;
};

struct MqttConfig {
    std::string host;
    int port = 1883;
    std::string topic_prefix = "uwb";
    std::string client_id;  // empty: the library makes one up
    std::string username;
    std::string password_file;
    std::string password;  // read from password_file; never logged
    // TLS: on when ca_file or ca_dir is set; the broker's certificate is checked against these
    // CA certificates (a PEM file, or a folder prepared with c_rehash / openssl rehash).
    std::string ca_file;
    std::string ca_dir;
    // The client's certificate and key (PEM), both or neither; the key may be encrypted, with
    // its passphrase in key_password_file (read into key_password; never logged).
    std::string cert_file;
    std::string key_file;
    std::string key_password_file;
    std::string key_password;
    std::string tls_version;    // "tlsv1.2" or "tlsv1.3"; empty: the library's choice
    bool tls_insecure = false;  // the broker's host name is not checked against its certificate

    bool tls() const { return !ca_file.empty() || !ca_dir.empty(); }
    std::size_t queue_limit = 10000;
    int protocol = 3;               // 3: MQTT 3.1.1; 5: MQTT 5 (message expiry)
    PublishPolicySettings publish;  // the devices' default publish policy
    int keepalive_s = 30;

    bool operator==(MqttConfig const& other) const;
    bool operator!=(MqttConfig const& other) const { return !(*this == other); }
};

// The control socket (docs/control.md).
struct ControlConfig {
    std::string socket;          // empty: no control socket
    bool socket_given = false;   // named in the file: uwbd does not start without it
    std::string group;           // the group whose members may connect; empty: uwbd's own group
    bool writes = true;          // operations that change a device are allowed
    int request_timeout_s = 10;  // a client that sends no request for this long is cut off
    // The operations uwbd runs when asked through the broker (<prefix>/<name>/command); none by
    // default, which leaves the command topics unsubscribed.
    std::vector<std::string> mqtt_operations;

    bool operator==(ControlConfig const& other) const;
    bool operator!=(ControlConfig const& other) const { return !(*this == other); }
};

struct ServiceConfig {
    MqttConfig mqtt;
    ControlConfig control;
    // The top-level `site`: the site file for every device with filter = true (empty: none),
    // relative to the configuration file's folder, and the line it was given on.
    std::string site_file;
    int site_line = 0;
    std::vector<DeviceConfig> devices;
};

}  // namespace velmora::uwbd
