#pragma once

// How the [mqtt] credentials and TLS settings are handed to a libmosquitto client: the same for
// the service's publisher and for the one-off connection of --check-config --connect.
//
// Failures: applySecuritySettings returns the library's reason when it refuses a setting (a file
// it cannot read, a TLS version it does not know); nothing secret is part of it.
//
// Threads: a client's settings are applied and forgotten on one thread; the key password is
// looked up by the library's network code on whichever thread connects, under a lock of ours.

#include <optional>
#include <string>

#include <uwbd/ServiceConfig.h>

struct mosquitto;

namespace velmora::uwbd {

// User name and password, CA certificates, the client's certificate and key (with the key's
// passphrase), the TLS version and whether the host name is checked.
std::optional<std::string> applySecuritySettings(mosquitto* client, MqttConfig const& config);

// Drops what applySecuritySettings kept for `client` (its key password); call before
// mosquitto_destroy.
void forgetSecuritySettings(mosquitto* client);

}  // namespace velmora::uwbd
