#include <uwbd/ConnectFailure.h>

#include <mosquitto.h>

#include <cerrno>
#include <cstring>

namespace velmora::uwbd {

namespace {

struct ErrorText {
    BrokerError error;
    std::string_view name;
    std::string_view text;
};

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
constexpr int kReasonNotAuthorised = 0x87;

}  // namespace

std::string_view brokerErrorName(BrokerError error) {
    return textOf(error).name;
}

std::string describe(ConnectFailure const& failure) {
    std::string text(textOf(failure.error).text);
    if (!failure.detail.empty()) {
        text += " (" + failure.detail + ")";
    }
    return text;
}

ConnectFailure failureOfConnack(int code, bool gave_user_name) {
    switch (code) {
        case 0:
            return {};
        case kConnackBadCredentials:
        case kReasonBadCredentials:
            return {BrokerError::BadCredentials, "CONNACK " + std::to_string(code)};
        case kConnackNotAuthorised:
        case kReasonNotAuthorised:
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

ConnectFailure failureOfAttempt(int result) {
    if (result == MOSQ_ERR_ERRNO) {
        return {BrokerError::Unreachable, std::strerror(errno)};
    }
    return {result == MOSQ_ERR_TLS ? BrokerError::TlsFailed : BrokerError::Unreachable,
            mosquitto_strerror(result)};
}

}  // namespace velmora::uwbd
