// uwbd against a broker whose ACL denies one device's topic: under MQTT 5 with QoS 1 the
// broker's refusal is named once in the log, shown by the control socket's `list` while the
// connection stands, and a refused position counts as dropped; the other device is not held up.
// MQTT 3.1.1 gives no answer to a refused message, so there nothing is named.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
constexpr char const* kPrefix = "test/gw";

std::size_t count(std::string const& text, std::string const& words) {
    std::size_t found = 0;
    for (auto at = text.find(words); at != std::string::npos; at = text.find(words, at + 1)) {
        ++found;
    }
    return found;
}

struct AclCase {
    char const* name;
    int protocol;
    char const* denied;  // the topic of device "denied" that the ACL refuses
    bool named;          // the refusal is named (MQTT 5)
    bool counted;        // refused positions count as dropped
};

class BrokerAcl : public ::testing::TestWithParam<AclCase> {
protected:
    std::string path(std::string const& name) const { return dir_.path() + "/" + name; }
    std::string topic(std::string const& device, std::string const& what) const {
        return std::string(kPrefix) + "/" + device + "/" + what;
    }

    // Anonymous clients may use the prefix, all but `denied`; the subscriber uses the broker's
    // second listener, which has no ACL.
    void startBroker(std::string const& denied) {
        std::string const acl = path("acl");
        std::ofstream(acl) << "topic readwrite " << kPrefix << "/#\ntopic deny " << denied << "\n";
        broker_ = std::make_unique<MosquittoBroker>("allow_anonymous true\nacl_file " + acl +
                                                    "\nuser root\n");
        subscriber_ =
            std::make_unique<MqttSubscriber>(broker_->plainPort(), std::string(kPrefix) + "/#");
    }

    void startUwbd(int protocol) {
        std::string const file = path("uwbd.toml");
        std::ofstream out(file);
        out << "[mqtt]\nhost = \"127.0.0.1\"\nport = " << broker_->port() << "\ntopic_prefix = \""
            << kPrefix << "\"\nprotocol = " << protocol << "\n[control]\nsocket = \""
            << path("control.sock") << "\"\n";
        for (char const* name : {"allowed", "denied"}) {
            out << "[[device]]\nname = \"" << name
                << "\"\nkind = \"rtls\"\nsimulate = \"tracker\"\nqos = 1\n";
        }
        out.close();
        uwbd_ = std::make_unique<UwbdProcess>(std::vector<std::string>{"--config", file},
                                              path("uwbd.log"));
        ASSERT_TRUE(uwbd_->waitForLog("uwbd started", kLimit)) << uwbd_->log();
    }

    std::size_t positionsIn(std::vector<MqttMessage> const& messages,
                            std::string const& device) const {
        std::string const wanted = topic(device, "position");
        return static_cast<std::size_t>(
            std::count_if(messages.begin(), messages.end(),
                          [&](MqttMessage const& message) { return message.topic == wanted; }));
    }

    // The control socket's `list` answer once `matches` holds for it; the last one otherwise.
    template <typename Match>
    Ordered listed(Match matches) {
        return listWhen(path("control.sock"), matches, kLimit);
    }

    static uint64_t dropped(Ordered const& list, std::string const& device) {
        for (auto const& one : list["devices"]) {
            if (one["name"] == device) {
                return one["status"]["dropped"].get<uint64_t>();
            }
        }
        return 0;
    }

    TempDir dir_;
    std::unique_ptr<MosquittoBroker> broker_;
    std::unique_ptr<MqttSubscriber> subscriber_;
    std::unique_ptr<UwbdProcess> uwbd_;
};

TEST_P(BrokerAcl, RefusedTopicIsNamedAndTheOtherDeviceFlows) {
    AclCase const& c = GetParam();
    std::string const denied = topic("denied", c.denied);
    startBroker(denied);
    startUwbd(c.protocol);

    // The allowed device is not held up by the refusals, whatever the protocol.
    ASSERT_TRUE(subscriber_->waitFor(
        [&](auto const& messages) { return positionsIn(messages, "allowed") >= 20; }, kLimit))
        << uwbd_->log();
    std::string const named = "refuses the messages on " + denied;
    if (c.named) {
        ASSERT_TRUE(uwbd_->waitForLog(named, kLimit)) << uwbd_->log();
        EXPECT_NE(uwbd_->log().find(named + ": the broker does not authorise this client"),
                  std::string::npos)
            << uwbd_->log();
    }

    Ordered const list = listed([&](Ordered const& answer) {
        bool const shown = !answer["broker"]["refused_topics"].empty();
        return shown == c.named && (!c.counted || dropped(answer, "denied") >= 3);
    });
    Ordered const& broker = list["broker"];
    EXPECT_EQ(broker["connected"], true) << broker.dump();
    EXPECT_TRUE(broker["broker_error"].is_null()) << broker.dump();
    if (c.named) {
        ASSERT_EQ(broker["refused_topics"].size(), 1u) << broker.dump();
        EXPECT_EQ(broker["refused_topics"][0]["topic"], denied) << broker.dump();
        EXPECT_EQ(broker["refused_topics"][0]["broker_error"], "not_authorised") << broker.dump();
    } else {
        EXPECT_TRUE(broker["refused_topics"].empty()) << broker.dump();
    }
    if (c.counted) {
        EXPECT_GE(dropped(list, "denied"), 3u) << list.dump();
    }
    EXPECT_EQ(dropped(list, "allowed"), 0u) << list.dump();
    EXPECT_TRUE(subscriber_->messagesOn(denied).empty());

    // The stop still waits for every acknowledgement, the refusals' included.
    uwbd_->signal(SIGTERM);
    EXPECT_EQ(uwbd_->waitForExit(10s), 0) << uwbd_->log();
    std::string const log = uwbd_->log();
    EXPECT_EQ(count(log, named), c.named ? 1u : 0u) << log;
    if (!c.named) {
        EXPECT_EQ(count(log, "[broker_error="), 0u) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokerAcl,
    ::testing::Values(AclCase{"Mqtt5DeniedPosition", 5, "position", true, true},
                      AclCase{"Mqtt5DeniedStatus", 5, "status", true, false},
                      AclCase{"Mqtt311SaysNothing", 3, "position", false, false}),
    [](auto const& info) { return std::string(info.param.name); });

// Every PUBACK reason code from 0x80 up refuses the message and has a name; those below do not.
TEST(ConnectFailure, PubackRefusalsHaveTheirNames) {
    struct Case {
        int code;
        char const* name;
    };
    for (auto const& one : {Case{0, ""}, Case{0x10, ""}, Case{0x80, "publish_refused"},
                            Case{0x87, "not_authorised"}, Case{0x90, "publish_refused"},
                            Case{0x97, "quota_exceeded"}, Case{0x99, "payload_format_invalid"}}) {
        auto const failure = uwbd::failureOfPuback(one.code);
        EXPECT_EQ(uwbd::brokerErrorName(failure.error), one.name) << one.code;
        EXPECT_EQ(failure.detail.empty(), one.code < 0x80) << one.code;
    }
}

}  // namespace
}  // namespace velmora::tests
