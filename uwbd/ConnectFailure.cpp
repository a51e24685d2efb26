/*
 * Turns the numeric results of connecting and publishing through libmosquitto into a
 * ConnectFailure: a BrokerError to branch on and a detail for people. The three failureOf
 * functions classify a CONNACK code, a PUBACK code and the library's own result. brokerErrorName
 * and describe then look the error up in one table, so a name and its text stay together.
 */
#include <uwbd/ConnectFailure.h>

#include <mosquitto.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace velmora::uwbd {

namespace {

struct ErrorText {
    BrokerError error;
    std::string_view name;
    std::string_view text;
};

// A new BrokerError needs a row here, or textOf gives it the first row. Keep None first, since it
// is that fallback.
constexpr ErrorText kErrorTexts[] = {
    {BrokerError::None, "", "connected"},
    {BrokerError::Unreachable, "unreachable", "the broker cannot be reached"},
    {BrokerError::TlsFailed, "tls_failed", "the TLS handshake with the broker failed"},
    {BrokerError::CertificateNotTrusted, "certificate_not_trusted",
     "the broker's certificate is not trusted by the configured CA"},
    {BrokerError::CertificateNameMismatch, "certificate_name_mismatch",
     "the broker's certificate is not for the configured host name"},
    {BrokerError::CertificateExpired, "certificate_expired",
     "the broker's certificate has expired"},
    {BrokerError::CertificateNotYetValid, "certificate_not_yet_valid",
     "the broker's certificate is not valid yet"},
    {BrokerError::ClientCertificateUnreadable, "client_certificate_unreadable",
     "the client certificate (mqtt.cert_file) cannot be read"},
    {BrokerError::KeyUnreadable, "key_unreadable",
     "the client key (mqtt.key_file) cannot be read or decrypted"},
    {BrokerError::KeyMismatch, "key_mismatch",
     "the client key (mqtt.key_file) does not match the client certificate"},
    {BrokerError::BadCredentials, "bad_credentials",
     "the broker refuses the user name or password"},
    {BrokerError::NotAuthorised, "not_authorised", "the broker does not authorise this client"},
    {BrokerError::Refused, "refused", "the broker refused the connection"},
    {BrokerError::QuotaExceeded, "quota_exceeded", "the broker's quota for this client is used up"},
    {BrokerError::PayloadFormatInvalid, "payload_format_invalid",
     "the broker finds the payload not in its stated format"},
    {BrokerError::PublishRefused, "publish_refused", "the broker refused the message"},
};

ErrorText const& textOf(BrokerError error) {
    for (auto const& entry : kErrorTexts) {
        if (entry.error == error) {
            return entry;
        }
    }
    return kErrorTexts[0];
}

// MQTT 3.1.1 CONNACK return codes.
constexpr int kConnackBadCredentials = 4;
constexpr int kConnackNotAuthorised = 5;
// The same under MQTT 5, whose reason codes differ.
constexpr int kReasonBadCredentials = 0x86;
// Written in decimal in the details: 0x87 shows as "CONNACK 135" or "PUBACK 135".
constexpr int kReasonNotAuthorised = 0x87;
// MQTT 5 PUBACK reason codes: 0x80 and above refuse the message.
constexpr int kPubackFirstRefusal = 0x80;
constexpr int kPubackQuotaExceeded = 0x97;
constexpr int kPubackPayloadFormatInvalid = 0x99;

}  // namespace

std::string_view brokerErrorName(BrokerError error) {
    return textOf(error).name;
}

// The fixed text comes first, then the detail in brackets if there is one: "the broker refused the
// connection (CONNACK 3)".
std::string describe(ConnectFailure const& failure) {
    std::string text(textOf(failure.error).text);
    if (!failure.detail.empty()) {
        text += " (" + failure.detail + ")";
    }
    return text;
}

// One switch serves both protocol versions, because the 3.1.1 refusals (1 to 5) and the MQTT 5
// ones (0x80 and above) do not overlap. Code 0 gives a default ConnectFailure, which stands for no
// failure.
ConnectFailure failureOfConnack(int code, bool gave_user_name) {
    switch (code) {
        case 0:
            return {};
        case kConnackBadCredentials:
        case kReasonBadCredentials:
            return {BrokerError::BadCredentials, "CONNACK " + std::to_string(code)};
        case kConnackNotAuthorised:
        case kReasonNotAuthorised:
            // If a user name was sent, "not authorised" is reported as bad credentials, so 5 gives
            // BadCredentials with a user name and NotAuthorised without. The detail keeps the
            // broker's actual answer visible.
            if (gave_user_name) {
                return {
                    BrokerError::BadCredentials,
                    "CONNACK " + std::to_string(code) + ", not authorised, to the user name given"};
            }
            return {BrokerError::NotAuthorised, "CONNACK " + std::to_string(code)};
        default:
            return {BrokerError::Refused, "CONNACK " + std::to_string(code)};
    }
}

ConnectFailure failureOfPuback(int reason_code) {
    // Codes below 0x80 are successes even when not 0: 0x10, no matching subscribers, gives no
    // failure.
    if (reason_code < kPubackFirstRefusal) {
        return {};
    }
    // Built before the switch so that each refusal, also one without a case of its own, carries
    // its number and the library's wording.
    std::string detail =
        "PUBACK " + std::to_string(reason_code) + ": " + mosquitto_reason_string(reason_code);
    switch (reason_code) {
        case kReasonNotAuthorised:
            return {BrokerError::NotAuthorised, std::move(detail)};
        case kPubackQuotaExceeded:
            return {BrokerError::QuotaExceeded, std::move(detail)};
        case kPubackPayloadFormatInvalid:
            return {BrokerError::PayloadFormatInvalid, std::move(detail)};
        default:
            return {BrokerError::PublishRefused, std::move(detail)};
    }
}

// Call this only for a failed attempt, as no result maps to success here: even MOSQ_ERR_SUCCESS
// would come back as Unreachable.
ConnectFailure failureOfAttempt(int result) {
    // MOSQ_ERR_ERRNO means that the cause is in errno, so call this straight after the attempt, on
    // the same thread; any system call in between may overwrite it.
    if (result == MOSQ_ERR_ERRNO) {
        return {BrokerError::Unreachable, std::strerror(errno)};
    }
    // Only MOSQ_ERR_TLS is told apart; the other results count as Unreachable and differ only in
    // the detail.
    return {result == MOSQ_ERR_TLS ? BrokerError::TlsFailed : BrokerError::Unreachable,
            mosquitto_strerror(result)};
}

}  // namespace velmora::uwbd
