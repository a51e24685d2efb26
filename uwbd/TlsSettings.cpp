#include <uwbd/TlsSettings.h>

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

namespace velmora::uwbd {

namespace {

// The library asks for a key's passphrase through a plain function that gets only the client;
// each client's passphrase is kept here until the client goes.
class KeyPasswords {
public:
    static KeyPasswords& instance() {
        static KeyPasswords passwords;
        return passwords;
    }
    void keep(mosquitto const* client, std::string password) {
        std::lock_guard<std::mutex> lock(mutex_);
        passwords_[client] = std::move(password);
    }
    void forget(mosquitto const* client) {
        std::lock_guard<std::mutex> lock(mutex_);
        passwords_.erase(client);
    }
    // Copies the passphrase into buf; its length, 0 when there is none (the key stays locked).
    int copy(mosquitto const* client, char* buf, int size) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto const found = passwords_.find(client);
        if (found == passwords_.end() || size <= 0) {
            return 0;
        }
        auto const length =
            std::min<std::size_t>(found->second.size(), static_cast<std::size_t>(size));
        // The library takes the length returned, no terminating NUL.
        std::copy_n(found->second.data(), length, buf);
        return static_cast<int>(length);
    }

private:
    std::mutex mutex_;
    std::map<mosquitto const*, std::string> passwords_;
};

// "userdata" is the client itself (see mosquitto_tls_set).
int keyPassword(char* buf, int size, int /*rwflag*/, void* userdata) {
    return KeyPasswords::instance().copy(static_cast<mosquitto const*>(userdata), buf, size);
}

char const* orNull(std::string const& text) {
    return text.empty() ? nullptr : text.c_str();
}

std::string reasonOf(int result) {
    if (result == MOSQ_ERR_ERRNO) {
        return std::strerror(errno);
    }
    return mosquitto_strerror(result);
}

}  // namespace

std::optional<std::string> applySecuritySettings(mosquitto* client, MqttConfig const& config) {
    if (!config.username.empty()) {
        int const result = mosquitto_username_pw_set(
            client, config.username.c_str(),
            config.password_file.empty() ? nullptr : config.password.c_str());
        if (result != MOSQ_ERR_SUCCESS) {
            // Neither the name nor the password goes into the message.
            return "the client library refuses the credentials: " + reasonOf(result);
        }
    }
    if (!config.tls()) {
        return std::nullopt;
    }
    // Always a callback, so that an encrypted key without a passphrase fails instead of asking
    // on a terminal.
    KeyPasswords::instance().keep(client, config.key_password);
    int result = mosquitto_tls_set(client, orNull(config.ca_file), orNull(config.ca_dir),
                                   orNull(config.cert_file), orNull(config.key_file), &keyPassword);
    if (result != MOSQ_ERR_SUCCESS) {
        return "cannot use the TLS files (" +
               (config.ca_file.empty() ? config.ca_dir : config.ca_file) +
               (config.cert_file.empty() ? "" : ", " + config.cert_file + ", " + config.key_file) +
               "): " + reasonOf(result);
    }
    // SSL_VERIFY_PEER: the broker's certificate must chain to the configured CA.
    result = mosquitto_tls_opts_set(client, 1, orNull(config.tls_version), nullptr);
    if (result != MOSQ_ERR_SUCCESS) {
        return "cannot use TLS version " + config.tls_version + ": " + reasonOf(result);
    }
    result = mosquitto_tls_insecure_set(client, config.tls_insecure);
    if (result != MOSQ_ERR_SUCCESS) {
        return "cannot turn off the host name check: " + reasonOf(result);
    }
    return std::nullopt;
}

void forgetSecuritySettings(mosquitto* client) {
    KeyPasswords::instance().forget(client);
}

}  // namespace velmora::uwbd
