#pragma once

// Why a connection to the broker failed, or why the broker refused a message, as a named reason
// that uwbd logs, shows in the control socket's `list` answer ("broker_error") and prints for
// --check-config --connect.
//
// Values and small functions; the TLS reasons are found by TlsDiagnosis.h.
//
// Threads: no shared state.

#include <string>
#include <string_view>

namespace velmora::uwbd {

enum class BrokerError {
    None,
    Unreachable,            // no TCP connection, or closed before the broker answered
    TlsFailed,              // the TLS handshake failed for a reason not found below
    CertificateNotTrusted,  // the broker's certificate does not chain to the configured CA
    CertificateNameMismatch,
    CertificateExpired,
    CertificateNotYetValid,
    ClientCertificateUnreadable,
    KeyUnreadable,  // the client key cannot be read or decrypted
    KeyMismatch,    // the client key does not belong to the client certificate
    BadCredentials,
    NotAuthorised,
    Refused,  // any other refusal in the broker's CONNACK
    // A message refused in its PUBACK (MQTT 5 only; the connection stays).
    QuotaExceeded,
    PayloadFormatInvalid,
    PublishRefused,  // any other refusal of a message
};

struct ConnectFailure {
    BrokerError error = BrokerError::None;
    std::string detail;  // the library's or OpenSSL's words; never a secret

    bool operator==(ConnectFailure const& other) const {
        return error == other.error && detail == other.detail;
    }
    bool operator!=(ConnectFailure const& other) const { return !(*this == other); }
};

// The reason's name, as in "broker_error" ("certificate_expired"); "" for None.
std::string_view brokerErrorName(BrokerError error);

// One line for people: "the broker's certificate has expired (certificate has expired)".
std::string describe(ConnectFailure const& failure);

// The failure that a CONNACK code other than 0 stands for (MQTT 3.1.1: 4 bad user name or
// password, 5 not authorised; MQTT 5: 0x86, 0x87). Brokers commonly answer a wrong user name or
// password with "not authorised" (Mosquitto always does): to a client that gave a user name that
// is named bad_credentials, with the broker's code kept in the detail.
ConnectFailure failureOfConnack(int code, bool gave_user_name);

// The refusal that an MQTT 5 PUBACK reason code of 0x80 or more stands for (0x87 not authorised,
// the usual answer of an ACL); None below 0x80.
ConnectFailure failureOfPuback(int reason_code);

// What a client library result (MOSQ_ERR_*) of a failed attempt tells before any diagnosis: a
// TLS failure, or no connection (with the system's words where there are some).
ConnectFailure failureOfAttempt(int result);

}  // namespace velmora::uwbd
