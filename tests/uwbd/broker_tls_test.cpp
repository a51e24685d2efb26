// uwbd against a real broker over TLS with client certificates, a password file and an ACL: the
// good settings connect and deliver positions; each wrong one is named, in the log, in the
// control socket's `list` and by `uwbd --check-config FILE --connect`.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include <tests/support/ChildProcess.h>
#include <tests/support/MosquittoBroker.h>
#include <tests/support/MqttSubscriber.h>
#include <tests/support/TempDir.h>
#include <tests/uwbd/ControlList.h>
#include <tests/uwbd/UwbdProcess.h>
#include <uwbd/ConnectFailure.h>

namespace velmora::tests {
namespace {

using namespace std::chrono_literals;
using Ordered = nlohmann::ordered_json;

constexpr auto kLimit = 15s;  // generous: the sanitizer builds run several times slower

// The certificates and broker files (make_test_pki.sh), made once for every test here.
class TestPki {
public:
    // The static is built at the first call and shared from then on, so a run that needs no
    // certificates never starts the script. The directory lives until the program exits.
    static TestPki const& instance() {
        static TestPki const pki;
        return pki;
    }
    std::string file(std::string const& name) const { return dir_.path() + "/" + name; }

private:
    // A constructor cannot use ASSERT, so a failed script is reported by throwing. The static then
    // counts as not initialised, and the next test that calls instance() runs the script again in
    // a new directory.
    TestPki() {
        ChildProcess make({"/bin/sh", MAKE_TEST_PKI_PATH, dir_.path()});
        auto const made = make.finish(60s);
        if (made.status != 0) {
            throw std::runtime_error("make_test_pki.sh failed: " + made.output());
        }
    }
    TempDir dir_;
};

// What the broker requires: TLS with a client certificate from the test CA, a user name with
// its password, and an ACL.
std::string brokerSettings(std::string const& server_certificate) {
    auto const& pki = TestPki::instance();
    // The certificate varies from case to case but the key is always server.key, so each
    // certificate passed here has to belong to that key. Otherwise the broker itself could not
    // serve TLS and the case would not reach the failure it is about.
    return "cafile " + pki.file("ca.pem") + "\ncertfile " + pki.file(server_certificate) +
           "\nkeyfile " + pki.file("server.key") +
           "\nrequire_certificate true\nallow_anonymous false\npassword_file " +
           pki.file("passwords") + "\nacl_file " + pki.file("acl") + "\n";
}

// [mqtt] settings that work, by key; a case changes some of them (an empty value drops the key).
using Settings = std::map<std::string, std::string>;

// The values are TOML literals with their own quotes, because writeConfig copies them as they are.
// That is what lets a case give an unquoted boolean such as true.
Settings goodSettings() {
    auto const& pki = TestPki::instance();
    return {{"username", "\"uwbd\""},
            {"password_file", "\"" + pki.file("uwbd_password") + "\""},
            {"ca_file", "\"" + pki.file("ca.pem") + "\""},
            {"cert_file", "\"" + pki.file("client.pem") + "\""},
            {"key_file", "\"" + pki.file("client.key") + "\""}};
}

// startBroker has to run before writeConfig, which reads the broker's port. uwbd_ is declared last
// so that its process object is destroyed before the broker and the directory it uses.
class BrokerTlsTest : public ::testing::Test {
protected:
    static constexpr char const* kPrefix = "test/gw";

    std::string path(std::string const& name) const { return dir_.path() + "/" + name; }

    void startBroker(std::string const& server_certificate = "server.pem",
                     std::string const& more = "") {
        broker_ = std::make_unique<MosquittoBroker>(brokerSettings(server_certificate) + more);
    }

    std::string writeConfig(Settings const& changes, std::string const& host = "127.0.0.1") {
        Settings settings = goodSettings();
        // Changes replace or add keys in the good settings. For example, {"username", ""} leaves
        // an empty value that the loop below skips, so the file has no username line, while
        // {"tls_insecure", "true"} adds one line to the five good ones.
        for (auto const& [key, value] : changes) {
            settings[key] = value;
        }
        // The name is fixed, so each call overwrites the configuration of the call before. A
        // process still to be started must be given the newest one.
        std::string file = path("uwbd.toml");
        std::ofstream out(file);
        out << "[mqtt]\nhost = \"" << host << "\"\nport = " << broker_->port()
            << "\ntopic_prefix = \"" << kPrefix << "\"\n";
        for (auto const& [key, value] : settings) {
            if (!value.empty()) {
                out << key << " = " << value << "\n";
            }
        }
        // A table header ends the table before it, so the [mqtt] settings must all be written by
        // now. The device is simulated and needs no emulator; its name "t" is the one
        // positionArrives looks for.
        out << "[control]\nsocket = \"" << path("control.sock") << "\"\n"
            << "[[device]]\nname = \"t\"\nkind = \"rtls\"\nsimulate = \"tracker\"\n";
        return file;
    }

    ChildResult checkConnect(std::string const& file) {
        ChildProcess check({UWBD_PATH, "--check-config", file, "--connect"});
        return check.finish(30s);
    }

    void startUwbd(std::string const& file) {
        uwbd_ = std::make_unique<UwbdProcess>(std::vector<std::string>{"--config", file},
                                              path("uwbd.log"));
        // "uwbd started" does not mean connected: EachFailureIsNamed gets this line with settings
        // the broker refuses. A failed ASSERT leaves only this helper, and the calling test goes
        // on.
        ASSERT_TRUE(uwbd_->waitForLog("uwbd started", kLimit)) << uwbd_->log();
    }

    // The `broker` object of the control socket's `list` once `matches` holds for it; the last
    // one seen when it never did.
    template <typename Match>
    Ordered brokerShown(Match matches) {
        Ordered const list = listWhen(
            path("control.sock"),
            [&](Ordered const& answer) {
                // An answer without a `broker` object counts as no match and the polling
                // continues, so `matches` can index the object it is given.
                return answer.contains("broker") && matches(answer["broker"]);
            },
            kLimit);
        // listWhen returns null when no answer came; contains() is false for null, and the caller
        // then gets a null value in place of the object.
        return list.contains("broker") ? list["broker"] : Ordered();
    }

    std::optional<int> stopUwbd() {
        uwbd_->signal(SIGTERM);
        return uwbd_->waitForExit(10s);
    }

    // The subscriber listens on the plain port while uwbd publishes over TLS, so an arriving
    // position shows that the whole way through the broker works.
    static bool positionArrives(MqttSubscriber& subscriber) {
        std::string const positions = std::string(kPrefix) + "/t/position";
        return subscriber.waitFor(
            [&](std::vector<MqttMessage> const& messages) {
                return std::any_of(messages.begin(), messages.end(),
                                   [&](MqttMessage const& m) { return m.topic == positions; });
            },
            kLimit);
    }

    static std::size_t count(std::string const& text, std::string const& words) {
        std::size_t found = 0;
        // The search resumes one character after each hit, so overlapping hits count too: "aa" is
        // found twice in "aaa", at 0 and at 1. The log markers counted here cannot overlap
        // themselves.
        for (auto at = text.find(words); at != std::string::npos; at = text.find(words, at + 1)) {
            ++found;
        }
        return found;
    }

    TempDir dir_;
    std::unique_ptr<MosquittoBroker> broker_;
    std::unique_ptr<UwbdProcess> uwbd_;
};

TEST_F(BrokerTlsTest, GoodSettingsConnectAndDeliverPositions) {
    startBroker();
    MqttSubscriber subscriber(broker_->plainPort(), std::string(kPrefix) + "/#");
    std::string const file = writeConfig({});
    // The one-shot check and the running service are given the same file, so both are held to the
    // same settings.
    auto const checked = checkConnect(file);
    EXPECT_EQ(checked.status, 0) << checked.output();
    EXPECT_NE(checked.out.find("connected over TLS"), std::string::npos) << checked.output();

    startUwbd(file);
    EXPECT_TRUE(positionArrives(subscriber)) << uwbd_->log();
    auto const broker = brokerShown([](Ordered const& b) { return b["connected"] == true; });
    EXPECT_EQ(broker["connected"], true) << broker.dump();
    EXPECT_TRUE(broker["broker_error"].is_null()) << broker.dump();
    EXPECT_EQ(broker["tls"], true);
    EXPECT_EQ(stopUwbd(), 0) << uwbd_->log();
    // The counterpart of the next test: the warning must not appear when the setting is absent.
    EXPECT_EQ(uwbd_->log().find("tls_insecure"), std::string::npos) << uwbd_->log();
}

// A certificate for another host name: tls_insecure = true lets uwbd connect anyway (still only
// to a broker the CA vouches for), and every connect warns about it.
TEST_F(BrokerTlsTest, InsecureSkipsTheNameCheckAndWarns) {
    startBroker("wrong_host.pem");
    MqttSubscriber subscriber(broker_->plainPort(), std::string(kPrefix) + "/#");
    // The same certificate without this setting is the certificate_name_mismatch case in
    // failureCases, so the setting alone makes the difference.
    std::string const file = writeConfig({{"tls_insecure", "true"}});
    auto const checked = checkConnect(file);
    EXPECT_EQ(checked.status, 0) << checked.output();
    EXPECT_NE(checked.err.find("tls_insecure"), std::string::npos) << checked.output();

    startUwbd(file);
    EXPECT_TRUE(uwbd_->waitForLog("mqtt.tls_insecure = true", kLimit)) << uwbd_->log();
    EXPECT_TRUE(positionArrives(subscriber)) << uwbd_->log();
    EXPECT_EQ(stopUwbd(), 0) << uwbd_->log();
}

// One way to fail. `changes` is laid over the good settings and stays empty when the fault is in
// the server's certificate; `broker_error` is the name expected in all three places.
struct FailureCase {
    char const* what;
    char const* server_certificate;
    Settings changes;
    char const* broker_error;
};

// A function and not a constant table, because the paths exist only once TestPki has made its
// directory. The wrong password comes from a real file with other contents, so the file can be
// read and it is the broker that refuses. Without a user name the refusal is called
// not_authorised, with one bad_credentials.
std::vector<FailureCase> failureCases() {
    auto const& pki = TestPki::instance();
    auto const quoted = [&](char const* name) { return "\"" + pki.file(name) + "\""; };
    return {
        {"server signed by another CA", "other_ca.pem", {}, "certificate_not_trusted"},
        {"server certificate for another host", "wrong_host.pem", {}, "certificate_name_mismatch"},
        {"expired server certificate", "expired.pem", {}, "certificate_expired"},
        {"key file that holds no key",
         "server.pem",
         {{"key_file", quoted("broken.key")}},
         "key_unreadable"},
        {"encrypted key without its passphrase",
         "server.pem",
         {{"key_file", quoted("client_locked.key")}},
         "key_unreadable"},
        {"key of another certificate",
         "server.pem",
         {{"key_file", quoted("stranger.key")}},
         "key_mismatch"},
        {"wrong password",
         "server.pem",
         {{"password_file", quoted("client_key_password")}},
         "bad_credentials"},
        {"no user name", "server.pem", {{"username", ""}, {"password_file", ""}}, "not_authorised"},
    };
}

// Each failure has its own name: in the check's answer, in the log (once) and in `list`.
TEST_F(BrokerTlsTest, EachFailureIsNamed) {
    for (auto const& one : failureCases()) {
        SCOPED_TRACE(one.what);
        startBroker(one.server_certificate);
        // Written anew for each case, since each has its own broker and the port must be that
        // broker's.
        std::string const file = writeConfig(one.changes);
        std::string const named = std::string("[broker_error=") + one.broker_error + "]";

        auto const checked = checkConnect(file);
        // Status 1 is a connection that failed; a configuration that is refused gives 2, as
        // SecretFilesReadableByOthersAreRefused expects.
        EXPECT_EQ(checked.status, 1) << checked.output();
        EXPECT_NE(checked.err.find(named), std::string::npos) << checked.output();

        startUwbd(file);
        EXPECT_TRUE(uwbd_->waitForLog(named, kLimit)) << uwbd_->log();
        auto const broker =
            brokerShown([&](Ordered const& b) { return b["broker_error"] == one.broker_error; });
        EXPECT_EQ(broker["broker_error"], one.broker_error) << broker.dump();
        EXPECT_EQ(broker["connected"], false) << broker.dump();
        // A refused connection does not end uwbd: it keeps running and still stops with status 0.
        EXPECT_EQ(stopUwbd(), 0) << uwbd_->log();
        // Two cases share the name key_unreadable and all share one log path, so a count of one
        // relies on each start beginning the log afresh.
        EXPECT_EQ(count(uwbd_->log(), named), 1u) << uwbd_->log();
        // Cleared here in this order so that uwbd never outlives its broker. Plain assignment in
        // the next round would build the new object before destroying the old one.
        uwbd_.reset();
        broker_.reset();
    }
}

// A failure that recurs at every attempt is logged once; it shows until uwbd connects.
TEST_F(BrokerTlsTest, EachCauseIsLoggedOnce) {
    // A broker started as root writes its log as the user it switches to.
    ::chmod(dir_.path().c_str(), 0711);
    // The umask can take bits away from the mode given to mkdir, so the chmod after it sets the
    // full 0777. Mode 0711 on the outer directory lets another user pass through it without
    // listing it.
    std::string const broker_dir = path("broker");
    ::mkdir(broker_dir.c_str(), 0777);
    ::chmod(broker_dir.c_str(), 0777);
    std::string const broker_log = broker_dir + "/broker.log";
    startBroker("server.pem", "log_dest file " + broker_log + "\nlog_type all\n");
    auto const& pki = TestPki::instance();
    startUwbd(writeConfig({{"password_file", "\"" + pki.file("client_key_password") + "\""}}));
    std::string const named = "[broker_error=bad_credentials]";
    ASSERT_TRUE(uwbd_->waitForLog(named, kLimit)) << uwbd_->log();
    // Reads the broker's log from the start at each call; a file that does not exist yet gives an
    // empty text and so 0.
    auto const refusals = [&] {
        std::ifstream in(broker_log);
        std::string const text{std::istreambuf_iterator<char>(in), {}};
        return count(text, "not authorised");
    };
    auto const until = std::chrono::steady_clock::now() + kLimit;
    // The broker's own log proves that uwbd tried again. Without a second refusal, the count of
    // one at the end would say nothing about repeated attempts.
    while (refusals() < 2 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_GE(refusals(), 2u);
    EXPECT_EQ(stopUwbd(), 0) << uwbd_->log();
    EXPECT_EQ(count(uwbd_->log(), named), 1u) << uwbd_->log();
}

// The passphrase from key_password_file unlocks an encrypted key.
TEST_F(BrokerTlsTest, EncryptedKeyWithItsPassphraseConnects) {
    startBroker();
    auto const& pki = TestPki::instance();
    // The same locked key without key_password_file is a key_unreadable case in failureCases.
    std::string const file =
        writeConfig({{"key_file", "\"" + pki.file("client_locked.key") + "\""},
                     {"key_password_file", "\"" + pki.file("client_key_password") + "\""}});
    auto const checked = checkConnect(file);
    EXPECT_EQ(checked.status, 0) << checked.output();
}

// A key, key password or password file that others may read is refused before anything starts.
TEST_F(BrokerTlsTest, SecretFilesReadableByOthersAreRefused) {
    // Nothing connects in this test, but writeConfig needs a broker to take the port from.
    startBroker();
    auto const& pki = TestPki::instance();
    for (char const* name : {"client.key", "uwbd_password", "client_key_password"}) {
        SCOPED_TRACE(name);
        TempDir copy;
        std::string const secret = copy.path() + "/" + name;
        std::ifstream in(pki.file(name));
        // The stream closes with this statement, so the copy is complete. The mode is then set
        // explicitly, as that of a new file depends on the umask; 0644 includes the read bit for
        // others.
        std::ofstream(secret) << in.rdbuf();
        ::chmod(secret.c_str(), 0644);
        // The locked key with its passphrase is the starting point, so that all three kinds of
        // secret file are in use. One of them is then replaced by the readable copy: for
        // "uwbd_password" the key is password_file, and the other two stay as they are.
        Settings changes{{"key_password_file", "\"" + pki.file("client_key_password") + "\""},
                         {"key_file", "\"" + pki.file("client_locked.key") + "\""}};
        std::string const key = std::string(name) == "client.key"      ? "key_file"
                                : std::string(name) == "uwbd_password" ? "password_file"
                                                                       : "key_password_file";
        changes[key] = "\"" + secret + "\"";
        if (key == "key_file") {
            // client.key is used without a passphrase, so the empty value drops that setting from
            // the file.
            changes["key_password_file"] = "";
        }
        std::string const file = writeConfig(changes);
        // Without --connect: the refusal has to come from the configuration alone.
        ChildProcess check({UWBD_PATH, "--check-config", file});
        auto const checked = check.finish(10s);
        EXPECT_EQ(checked.status, 2) << checked.output();
        EXPECT_NE(checked.err.find("mqtt." + key), std::string::npos) << checked.output();
        EXPECT_NE(checked.err.find(secret + " is readable by others; refused"), std::string::npos)
            << checked.output();
        // Started directly and not with startUwbd, which would wait for "uwbd started". A process
        // that had to be killed at the limit gives no status and so fails the comparison with 2.
        UwbdProcess refused({"--config", file}, path("refused.log"));
        EXPECT_EQ(refused.waitForExit(10s), 2) << refused.log();
    }
}

// Whatever the broker in use sends, each CONNACK refusal has its name (MQTT 5's reason codes
// too). "Not authorised" to a client that gave a user name is how brokers answer a wrong password.
TEST(ConnectFailure, ConnackCodesHaveTheirNames) {
    // Small codes are those of MQTT 3.1.1, codes from 0x80 those of MQTT 5. The user name decides
    // between two names for one code: 5 without it is not_authorised, 5 with it is
    // bad_credentials, and 0x87 behaves the same way.
    struct Case {
        int code;
        bool gave_user_name;
        uwbd::BrokerError error;
        char const* name;
    };
    for (auto const& one :
         {Case{0, true, uwbd::BrokerError::None, ""},
          Case{1, false, uwbd::BrokerError::Refused, "refused"},
          Case{4, true, uwbd::BrokerError::BadCredentials, "bad_credentials"},
          Case{5, false, uwbd::BrokerError::NotAuthorised, "not_authorised"},
          Case{5, true, uwbd::BrokerError::BadCredentials, "bad_credentials"},
          Case{0x86, true, uwbd::BrokerError::BadCredentials, "bad_credentials"},
          Case{0x87, false, uwbd::BrokerError::NotAuthorised, "not_authorised"},
          Case{0x87, true, uwbd::BrokerError::BadCredentials, "bad_credentials"}}) {
        auto const failure = uwbd::failureOfConnack(one.code, one.gave_user_name);
        EXPECT_EQ(failure.error, one.error) << one.code << " " << one.gave_user_name;
        EXPECT_EQ(uwbd::brokerErrorName(failure.error), one.name) << one.code;
        if (one.code != 0) {
            // to_string writes decimal, so for 0x87 the text looked for is "CONNACK 135". Code 0
            // is no refusal and is left out.
            EXPECT_NE(failure.detail.find("CONNACK " + std::to_string(one.code)), std::string::npos)
                << "the broker's own code is kept: " << failure.detail;
        }
    }
}

}  // namespace
}  // namespace velmora::tests
