/*
 * Finds the reason a TLS connection to the broker fails by going through its steps separately.
 * diagnoseTlsFailure() first checks the client's key and certificate on disk, then opens a
 * connection of its own, collects the broker's chain without judging it, and verifies that chain
 * against the configured CA certificates. An empty ConnectFailure means no fault was found;
 * BrokerError::None with a text means the check itself could not be completed. OpenSSL keeps its
 * errors in a queue per thread, so both checks clear it first, lest an older error be reported as
 * the reason.
 */
#include <uwbd/TlsDiagnosis.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace velmora::uwbd {

namespace {

// Deleters for OpenSSL's C objects, so that every early return below frees what was obtained up to
// there.
struct FreeKey {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FreeCertificate {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct FreeBio {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct FreeContext {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct FreeSsl {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct FreeStore {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct FreeStoreContext {
    void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, FreeKey>;
using Certificate = std::unique_ptr<X509, FreeCertificate>;

// A socket closed at the end of its scope.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Socket(Socket const&) = delete;
    Socket& operator=(Socket const&) = delete;
    // The source is left at -1, so the descriptor is closed once. A negative descriptor is also
    // how connectTo() reports failure.
    Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// OpenSSL's last words on this thread, and an empty queue after.
std::string openSslReason() {
    // One failure can queue several errors; the newest is reported and the rest are discarded with
    // it.
    unsigned long const code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0) {
        return {};
    }
    char const* reason = ERR_reason_error_string(code);
    // Some codes have no text in OpenSSL's tables; their number is given instead.
    return reason != nullptr ? reason : "error " + std::to_string(code);
}

// Never a prompt on a terminal: the key password file or nothing.
int copyPassword(char* buf, int size, int /*rwflag*/, void* password) {
    // The pointer readKey() hands to PEM_read_bio_PrivateKey(). OpenSSL calls back only for an
    // encrypted key.
    auto const& text = *static_cast<std::string const*>(password);
    auto const length = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size));
    // OpenSSL takes the length returned, no terminating NUL.
    std::copy_n(text.data(), length, buf);
    return static_cast<int>(length);
}

Key readKey(MqttConfig const& config, std::string& reason) {
    std::unique_ptr<BIO, FreeBio> const file(BIO_new_file(config.key_file.c_str(), "r"));
    if (!file) {
        reason = std::strerror(errno);
        return nullptr;
    }
    // A copy, because OpenSSL takes the callback's data as a non-const pointer and config is
    // const. It has to outlive the call below.
    std::string password = config.key_password;
    Key key(PEM_read_bio_PrivateKey(file.get(), nullptr, &copyPassword, &password));
    if (!key) {
        reason = openSslReason();
    }
    return key;
}

Certificate readCertificate(std::string const& path, std::string& reason) {
    std::unique_ptr<BIO, FreeBio> const file(BIO_new_file(path.c_str(), "r"));
    if (!file) {
        reason = std::strerror(errno);
        return nullptr;
    }
    // Reads the first certificate in the file, which in a chain file is the client's own, the one
    // its key has to match.
    Certificate certificate(PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr));
    if (!certificate) {
        reason = openSslReason();
    }
    return certificate;
}

// A TCP connection within `limit`, with reads and writes bounded by it too.
Socket connectTo(std::string const& host, int port, std::chrono::milliseconds limit,
                 std::string& reason) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int const resolved = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (resolved != 0) {
        reason = gai_strerror(resolved);
        return Socket();
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> const addresses(found, &::freeaddrinfo);
    // Non-blocking, so that connect() returns at once with EINPROGRESS and poll() below can bound
    // the wait.
    Socket socket(::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.fd() < 0) {
        reason = std::strerror(errno);
        return Socket();
    }
    if (::connect(socket.fd(), found->ai_addr, found->ai_addrlen) != 0 && errno != EINPROGRESS) {
        reason = std::strerror(errno);
        return Socket();
    }
    pollfd writable{socket.fd(), POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    // A refused connection makes the socket writable too, so poll() alone does not prove success;
    // SO_ERROR holds the outcome. When poll() runs out of time, `error` is still 0, which selects
    // the time-out text.
    if (::poll(&writable, 1, static_cast<int>(limit.count())) != 1 ||
        ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        reason = error != 0 ? std::strerror(error) : "no connection within the time-out";
        return Socket();
    }
    ::fcntl(socket.fd(), F_SETFL, ::fcntl(socket.fd(), F_GETFL) & ~O_NONBLOCK);
    // The socket is blocking again for the handshake, and these bounds keep a silent peer from
    // hanging it. A limit of 2500 ms becomes 2 s and 500000 microseconds; they apply to each read
    // or write, not to their sum.
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
    timeval const bound{static_cast<time_t>(seconds.count()),
                        static_cast<suseconds_t>((limit - seconds).count() * 1000)};
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    return socket;
}

bool isIpAddress(std::string const& host) {
    // Large enough for either family: 16 bytes for IPv6, of which IPv4 uses 4.
    unsigned char buffer[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

ConnectFailure failureOfVerification(int code) {
    std::string detail = X509_verify_cert_error_string(code);
    switch (code) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return {BrokerError::CertificateExpired, detail};
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return {BrokerError::CertificateNotYetValid, detail};
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return {BrokerError::CertificateNameMismatch, detail};
        // Everything else, such as an unknown issuer or a self-signed certificate, counts as not
        // trusted; the detail keeps OpenSSL's exact words.
        default:
            return {BrokerError::CertificateNotTrusted, detail};
    }
}

// Checks the chain the broker sent as the library would: trust, then (unless tls_insecure) the
// host name, then the dates.
ConnectFailure verifyChain(MqttConfig const& config, STACK_OF(X509) * chain) {
    std::unique_ptr<X509_STORE, FreeStore> const store(X509_STORE_new());
    // Null stands for a location that is not configured; OpenSSL needs at least one of the two.
    if (!store || X509_STORE_load_locations(
                      store.get(), config.ca_file.empty() ? nullptr : config.ca_file.c_str(),
                      config.ca_dir.empty() ? nullptr : config.ca_dir.c_str()) != 1) {
        return {BrokerError::None, "cannot load the CA certificates: " + openSslReason()};
    }
    std::unique_ptr<X509_STORE_CTX, FreeStoreContext> const context(X509_STORE_CTX_new());
    // The first certificate is the broker's own and the one to verify. The whole chain is passed
    // as untrusted material for building a path; trust comes from the store alone.
    if (!context ||
        X509_STORE_CTX_init(context.get(), store.get(), sk_X509_value(chain, 0), chain) != 1) {
        return {BrokerError::None, "cannot check the certificate: " + openSslReason()};
    }
    if (!config.tls_insecure) {
        // Belongs to the context and must not be freed here. An address is matched against the
        // certificate's IP entries, a name against its host names, hence the two calls.
        X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
        if (isIpAddress(config.host)) {
            X509_VERIFY_PARAM_set1_ip_asc(param, config.host.c_str());
        } else {
            X509_VERIFY_PARAM_set1_host(param, config.host.c_str(), 0);
        }
    }
    if (X509_verify_cert(context.get()) == 1) {
        return {};
    }
    // The verification result is kept in the context, so emptying the queue does not lose it.
    ERR_clear_error();
    return failureOfVerification(X509_STORE_CTX_get_error(context.get()));
}

}  // namespace

ConnectFailure checkClientKey(MqttConfig const& config) {
    // Without a key file the client presents no certificate, so there is nothing to check.
    if (config.key_file.empty()) {
        return {};
    }
    ERR_clear_error();
    std::string reason;
    Key const key = readKey(config, reason);
    if (!key) {
        return {BrokerError::KeyUnreadable, reason};
    }
    Certificate const certificate = readCertificate(config.cert_file, reason);
    if (!certificate) {
        return {BrokerError::ClientCertificateUnreadable, reason};
    }
    // Two readable files can still belong to different pairs; this compares the certificate's
    // public key with the key's.
    if (X509_check_private_key(certificate.get(), key.get()) != 1) {
        return {BrokerError::KeyMismatch, openSslReason()};
    }
    return {};
}

ConnectFailure checkBrokerCertificate(MqttConfig const& config, std::chrono::milliseconds limit) {
    ERR_clear_error();
    std::string reason;
    Socket const socket = connectTo(config.host, config.port, limit, reason);
    if (socket.fd() < 0) {
        return {BrokerError::None, reason};
    }
    std::unique_ptr<SSL_CTX, FreeContext> const context(SSL_CTX_new(TLS_client_method()));
    if (!context) {
        return {BrokerError::None, openSslReason()};
    }
    // The chain is checked below, where each fault gets its name.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
    if (!config.key_file.empty()) {
        // A broker that wants a client certificate may end the handshake early without one.
        std::string ignored;
        // A failure to load is ignored: checkClientKey() is what reports it, and the broker's
        // chain may arrive regardless.
        Key const key = readKey(config, ignored);
        if (key &&
            SSL_CTX_use_certificate_chain_file(context.get(), config.cert_file.c_str()) == 1) {
            SSL_CTX_use_PrivateKey(context.get(), key.get());
        }
        ERR_clear_error();
    }
    // Declared after the socket and the context, so it is freed before them. SSL_set_fd() does not
    // take over the descriptor; Socket still closes it.
    std::unique_ptr<SSL, FreeSsl> const ssl(SSL_new(context.get()));
    if (!ssl || SSL_set_fd(ssl.get(), socket.fd()) != 1) {
        return {BrokerError::None, openSslReason()};
    }
    // Names the wanted host (SNI), so a server with several certificates picks the right one. The
    // extension does not allow IP addresses.
    if (!isIpAddress(config.host)) {
        SSL_set_tlsext_host_name(ssl.get(), config.host.c_str());
    }
    // The result is not acted on yet: a broker that rejects the client has often sent its chain
    // already, and that can still be checked.
    int const handshake = SSL_connect(ssl.get());
    // Owned by `ssl` and valid only as long as it lives.
    STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl.get());
    if (chain == nullptr || sk_X509_num(chain) == 0) {
        return {BrokerError::None, handshake == 1 ? "the broker sent no certificate"
                                                  : "no TLS handshake: " + openSslReason()};
    }
    ConnectFailure failure = verifyChain(config, chain);
    // The closing message makes sense only on a session that was established.
    if (handshake == 1) {
        SSL_shutdown(ssl.get());
    }
    ERR_clear_error();
    return failure;
}

ConnectFailure diagnoseTlsFailure(MqttConfig const& config, std::chrono::milliseconds limit) {
    // Comes first because it needs no network and gives an answer even when the broker is out of
    // reach.
    ConnectFailure failure = checkClientKey(config);
    if (failure.error != BrokerError::None) {
        return failure;
    }
    return checkBrokerCertificate(config, limit);
}

}  // namespace velmora::uwbd
