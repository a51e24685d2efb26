#pragma once

// Finds why a TLS connection to the broker failed, which the client library reports only as "a
// TLS error": the client key and certificate are read and matched, then the broker's certificate
// is fetched over a connection of our own (not verified during the handshake) and checked
// against the configured CA, host name and dates, as the library would have checked it.
//
// Failures: whatever cannot be checked (the broker unreachable, no certificate sent) gives
// BrokerError::None with what happened in the detail, and the caller keeps its own reason.
//
// Threads: no shared state; blocks for at most about twice `limit` (connect, then handshake).

#include <chrono>

#include <uwbd/ConnectFailure.h>
#include <uwbd/ServiceConfig.h>

namespace velmora::uwbd {

// The client key (decrypted with the key password) and whether it belongs to the certificate.
ConnectFailure checkClientKey(MqttConfig const& config);

// The broker's certificate against the CA certificates, the host name (unless tls_insecure) and
// the dates.
ConnectFailure checkBrokerCertificate(MqttConfig const& config, std::chrono::milliseconds limit);

// Both, the key first.
ConnectFailure diagnoseTlsFailure(MqttConfig const& config, std::chrono::milliseconds limit);

}  // namespace velmora::uwbd
