// Device operations asked for through the broker: off unless listed, only the listed ones, never
// a retained command, answers only on the device's response topics.

#include <gtest/gtest.h>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <tests/uwbd/ServiceFixture.h>

namespace velmora::tests {
namespace {

// Publishes one message at QoS 1 and waits for the broker to take it.
bool publishOnce(int port, std::string const& topic, std::string const& payload, bool retain) {
    mosquitto_lib_init();
    // A null id makes the library generate one, which it allows only with a clean session (the
    // `true`). Each call is thus a new client that cannot displace another by sharing its id.
    mosquitto* client = mosquitto_new(nullptr, true, nullptr);
    if (client == nullptr) {
        return false;
    }
    // The callback reaches this local through the user data. It runs inside `mosquitto_loop` on
    // this thread, so the flag needs no lock, and the client is destroyed before the flag goes out
    // of scope.
    bool done = false;
    mosquitto_user_data_set(client, &done);
    // At QoS 1 this callback fires when the broker's acknowledgement arrives, not when the message
    // is handed to the library.
    mosquitto_publish_callback_set(
        client, [](mosquitto*, void* flag, int) { *static_cast<bool*>(flag) = true; });
    bool ok = mosquitto_connect(client, "127.0.0.1", port, 10) == MOSQ_ERR_SUCCESS &&
              mosquitto_publish(client, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                payload.data(), 1, retain) == MOSQ_ERR_SUCCESS;
    auto const until = std::chrono::steady_clock::now() + 5s;
    // Each turn waits at most about 50 ms for traffic, so the deadline is looked at often; a
    // connection error clears `ok` and ends the wait early.
    while (ok && !done && std::chrono::steady_clock::now() < until) {
        ok = mosquitto_loop(client, 50, 1) == MOSQ_ERR_SUCCESS;
    }
    mosquitto_disconnect(client);
    mosquitto_destroy(client);
    // After a timeout `ok` can still be true, so `done` is needed too: true means the broker
    // acknowledged the message.
    return ok && done;
}

// An MQTT 5 client that asks as MQTT 5 intends: the response topic and correlation data are the
// request's properties, and the answer's correlation data is its property.
class Mqtt5Requester {
public:
    // `correlation_data` stays empty when the message had no such property, which lets a test tell
    // missing data from wrong data.
    struct Answer {
        std::string topic;
        std::string payload;
        std::optional<std::string> correlation_data;
    };

    // A failure is kept in `connected_` instead of thrown, so callers check `connected()` before
    // they ask. The constructor returns only after the subscription is acknowledged or has failed;
    // otherwise a fast answer could be sent before the broker knew the filter, and be lost.
    Mqtt5Requester(int port, std::string const& answers_filter) {
        mosquitto_lib_init();
        client_ = mosquitto_new(nullptr, true, this);
        // This has to come before the connection is made, because the version is settled in the
        // CONNECT packet; the request properties in `ask` exist only in MQTT 5.
        mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* self, int, int, int const*) {
            static_cast<Mqtt5Requester*>(self)->subscribed_ = true;
        });
        mosquitto_message_v5_callback_set(client_, &Mqtt5Requester::onMessage);
        connected_ =
            mosquitto_connect(client_, "127.0.0.1", port, 10) == MOSQ_ERR_SUCCESS &&
            mosquitto_subscribe(client_, nullptr, answers_filter.c_str(), 1) == MOSQ_ERR_SUCCESS &&
            loopUntil([this] { return subscribed_; }, 5s);
    }
    ~Mqtt5Requester() {
        mosquitto_disconnect(client_);
        mosquitto_destroy(client_);
    }
    // The library holds `this` as user data and the destructor frees `client_`. A copy would free
    // it twice, and callbacks would still reach the first object.
    Mqtt5Requester(Mqtt5Requester const&) = delete;
    Mqtt5Requester& operator=(Mqtt5Requester const&) = delete;

    bool connected() const { return connected_; }

    // True means only that the library accepted the request. Nothing here waits for the broker;
    // the traffic is driven on by the loop in `firstAnswer`, so call that next.
    bool ask(std::string const& topic, std::string const& payload,
             std::string const& response_topic, std::string const& correlation_data) {
        mosquitto_property* properties = nullptr;
        mosquitto_property_add_string(&properties, MQTT_PROP_RESPONSE_TOPIC,
                                      response_topic.c_str());
        // Correlation data is added as binary with an explicit length, so zero bytes survive. The
        // length field has 16 bits, which limits the data to 65535 bytes.
        mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA,
                                      correlation_data.data(),
                                      static_cast<uint16_t>(correlation_data.size()));
        bool const sent =
            mosquitto_publish_v5(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                 payload.data(), 1, false, properties) == MOSQ_ERR_SUCCESS;
        // The property list still belongs to the caller after publishing, whether or not that
        // succeeded, so it is freed on both paths.
        mosquitto_property_free_all(&properties);
        return sent;
    }

    // An answer that has already arrived is returned at once. It is not removed, so a second call
    // gives the same one; nothing by the limit gives nullopt.
    std::optional<Answer> firstAnswer(std::chrono::milliseconds limit = 20s) {
        loopUntil([this] { return !answers_.empty(); }, limit);
        return answers_.empty() ? std::nullopt : std::optional<Answer>(answers_.front());
    }

private:
    static void onMessage(mosquitto*, void* self, mosquitto_message const* message,
                          mosquitto_property const* properties) {
        // Topic and payload are copied because the library frees the message once the callback
        // returns. The payload is taken by length, as it may contain zero bytes.
        Answer answer{message->topic,
                      std::string(static_cast<char const*>(message->payload),
                                  static_cast<std::size_t>(message->payloadlen)),
                      std::nullopt};
        void* data = nullptr;
        uint16_t length = 0;
        if (mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA, &data, &length,
                                           false) != nullptr) {
            answer.correlation_data = std::string(static_cast<char const*>(data), length);
            std::free(data);  // NOLINT(cppcoreguidelines-no-malloc): the library's allocation
        }
        static_cast<Mqtt5Requester*>(self)->answers_.push_back(std::move(answer));
    }

    // Callbacks run inside `mosquitto_loop` on the calling thread, so `done` sees their changes
    // without a lock. Nothing is received between calls: messages wait in the socket until the
    // next loop.
    template <typename Predicate>
    bool loopUntil(Predicate done, std::chrono::milliseconds limit) {
        auto const until = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < until) {
            if (mosquitto_loop(client_, 50, 1) != MOSQ_ERR_SUCCESS) {
                return false;
            }
        }
        // The condition is asked once more, so an event handled in the last step counts even if
        // the deadline passed meanwhile.
        return done();
    }

    mosquitto* client_ = nullptr;
    bool connected_ = false;
    bool subscribed_ = false;
    std::vector<Answer> answers_;
};

class MqttCommandsTest : public ServiceFixture {
protected:
    // The table header comes before `extra`, so the keys passed in belong to [control]. Keys for
    // the table before it must be put in front of this text, as the MQTT 5 test does with
    // `protocol = 5`.
    static std::string controlTable(std::string const& extra) {
        return "\n[control]\nsocket = \"\"\n" + extra + "\n";
    }

    // Success means that the broker has the command, not that uwbd has acted on it; a test has to
    // wait for an answer or another effect before it checks the device.
    bool command(std::string const& device, std::string const& payload, bool retain = false) {
        return publishOnce(broker_.port(), topic(device, "command"), payload, retain);
    }

    // The first answer on `response_topic` whose correlation is `correlation`.
    Json answerOn(std::string const& response_topic, Json const& correlation,
                  std::chrono::milliseconds limit = 20s) {
        // Stays null if no answer matches within the limit, so callers can test for null before
        // they read fields.
        Json found;
        subscriber_->waitFor(
            [&](auto const& messages) {
                for (auto const& answer : parsed(messages, response_topic)) {
                    // An answer without a correlation counts as null here, so passing `Json()`
                    // finds exactly those; the case whose payload is not JSON depends on it.
                    if (answer.value("correlation", Json()) == correlation) {
                        found = answer;
                        return true;
                    }
                }
                return false;
            },
            limit);
        return found;
    }
};

TEST_F(MqttCommandsTest, OffUnlessOperationsAreListed) {
    auto emulator = tracker("tag1");
    // The [control] table is present but lists no operations, so this covers the default and not a
    // missing table.
    startUwbd(device("tag1", "rtls", "tag1"), controlTable(""));
    ASSERT_TRUE(waitForPositions("tag1", 3));

    ASSERT_TRUE(command("tag1", R"({"operation":"rtls.set.led","args":{"state":"off"}})"));
    // Long enough for an answer: the positions after the command went through the same broker.
    std::size_t const seen = payloads("tag1", "position").size();
    ASSERT_TRUE(waitForPositions("tag1", seen + 5));
    EXPECT_TRUE(subscriber_->messagesOn(topic("tag1", "response")).empty());
    // The emulator's LED starts on, which is why the commands that must have no effect ask for
    // "off": had one been carried out, this would be false.
    EXPECT_TRUE(emulator->settings().led) << "nothing reached the device";
    EXPECT_EQ(stopUwbd(), 0);
}

// One command and the answer it must get. `reason` is compared for errors only, so rows that
// expect a result leave it empty.
struct CommandCase {
    char const* name;
    char const* device;          // the topic's device
    std::string payload;         // with "correlation": the case's name, unless not JSON
    char const* response_level;  // where the answer is expected, below the device
    char const* type;            // "result" or "error"
    char const* reason;          // for an error
};

// `fields` is a list of JSON members without braces: "off" and `"operation":"x"` give
// `{"correlation":"off","operation":"x"}`. Nothing is escaped, so the name must not contain quotes
// or backslashes.
std::string withCorrelation(std::string const& name, std::string const& fields) {
    return R"({"correlation":")" + name + "\"" + (fields.empty() ? "" : ",") + fields + "}";
}

class MqttCommandCases : public MqttCommandsTest,
                         public ::testing::WithParamInterface<CommandCase> {};

TEST_P(MqttCommandCases, AnswerOnTheResponseTopic) {
    CommandCase const& c = GetParam();
    auto emulator = tracker("tag1");
    // One reading and one setting operation are listed. That separates the refusals:
    // `rtls.restart` is known but not listed and gives not_allowed, while `rtls.melt` does not
    // exist and gives bad_request.
    startUwbd(device("tag1", "rtls", "tag1"),
              controlTable(R"(mqtt_operations = ["rtls.config", "rtls.set.led"])"));
    ASSERT_TRUE(waitForState("tag1", "online"));
    // The subscription is made right after the connection, before the first status goes out.
    ASSERT_TRUE(command(c.device, c.payload));

    std::string const response_topic = topic(c.device, c.response_level);
    // A payload that does not start with a brace has no correlation to return, so its answer is
    // looked for by the absence of one. `front()` needs a payload that is not empty.
    bool const json = c.payload.front() == '{';
    Json const answer = answerOn(response_topic, json ? Json(c.name) : Json());
    ASSERT_FALSE(answer.is_null()) << "no answer on " << response_topic;
    EXPECT_EQ(answer["type"], c.type) << answer.dump();
    if (std::string(c.type) == "error") {
        EXPECT_EQ(answer["reason"], c.reason) << answer.dump();
        // A refusal must also leave the device alone: the LED is still on and, for the restart
        // that is not listed, the restart count is still 0.
        EXPECT_TRUE(emulator->settings().led) << "nothing changed";
        EXPECT_EQ(emulator->restarts(), 0);
    }
    // The target is a total: with 7 positions seen so far it waits for 10, so old ones cannot
    // satisfy it.
    EXPECT_TRUE(waitForPositions("tag1", payloads("tag1", "position").size() + 3))
        << "positions go on";
    EXPECT_EQ(stopUwbd(), 0);
}

// The response topics are written out in full inside the payloads and must agree with what
// `topic()` builds for the same device. Where the requested topic is refused, the error is
// expected on the device's plain response topic, not on the one asked for; the unknown device
// `ghost` is likewise answered under its own name.
INSTANTIATE_TEST_SUITE_P(
    Uwbd, MqttCommandCases,
    ::testing::Values(
        CommandCase{"Listed", "tag1", withCorrelation("Listed", R"("operation":"rtls.config")"),
                    "response", "result", ""},
        CommandCase{"AnswerBelowTheResponseTopic", "tag1",
                    withCorrelation("AnswerBelowTheResponseTopic",
                                    R"("operation":"rtls.config",)"
                                    R"("response_topic":"test/gw/tag1/response/desk7")"),
                    "response/desk7", "result", ""},
        CommandCase{"NotListed", "tag1",
                    withCorrelation("NotListed", R"("operation":"rtls.restart")"), "response",
                    "error", "not_allowed"},
        CommandCase{"UnknownOperation", "tag1",
                    withCorrelation("UnknownOperation", R"("operation":"rtls.melt")"), "response",
                    "error", "bad_request"},
        CommandCase{"WrongArgument", "tag1",
                    withCorrelation("WrongArgument",
                                    R"("operation":"rtls.set.led","args":{"state":"dim"})"),
                    "response", "error", "bad_request"},
        CommandCase{
            "ArgsNotAnObject", "tag1",
            withCorrelation("ArgsNotAnObject", R"("operation":"rtls.set.led","args":["off"])"),
            "response", "error", "bad_request"},
        CommandCase{
            "ResponseTopicElsewhere", "tag1",
            withCorrelation("ResponseTopicElsewhere", R"("operation":"rtls.config",)"
                                                      R"("response_topic":"test/gw/tag1/status")"),
            "response", "error", "bad_request"},
        CommandCase{"ResponseTopicWithWildcard", "tag1",
                    withCorrelation("ResponseTopicWithWildcard",
                                    R"("operation":"rtls.config",)"
                                    R"("response_topic":"test/gw/tag1/response/#")"),
                    "response", "error", "bad_request"},
        CommandCase{"UnknownDevice", "ghost",
                    withCorrelation("UnknownDevice", R"("operation":"rtls.config")"), "response",
                    "error", "unknown_device"},
        CommandCase{"NotJson", "tag1", "led off", "response", "error", "bad_request"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(MqttCommandsTest, ASettingIsAppliedAndReadBack) {
    auto emulator = tracker("tag1");
    startUwbd(device("tag1", "rtls", "tag1"),
              controlTable(R"(mqtt_operations = ["rtls.set.led"])"));
    ASSERT_TRUE(waitForState("tag1", "online"));
    ASSERT_TRUE(command("tag1", withCorrelation("off", R"("operation":"rtls.set.led",)"
                                                       R"("args":{"state":"off"})")));

    // Here "off" is the correlation given above, not the LED's state.
    Json const answer = answerOn(topic("tag1", "response"), "off");
    ASSERT_EQ(answer["type"], "result") << answer.dump();
    // The change is checked twice: in the values the answer reports as read back, and in the
    // emulator itself, so an answer that merely echoed the request would not pass.
    EXPECT_EQ(answer["read_back"]["led_enabled"], false);
    EXPECT_FALSE(emulator->settings().led);
    EXPECT_TRUE(waitForPositions("tag1", payloads("tag1", "position").size() + 3));
    EXPECT_EQ(stopUwbd(), 0);
}

TEST_F(MqttCommandsTest, WritesSwitchedOffRefusesASettingEvenWhenListed) {
    auto emulator = tracker("tag1");
    startUwbd(device("tag1", "rtls", "tag1"),
              controlTable("writes = false\nmqtt_operations = [\"rtls.set.led\"]"));
    ASSERT_TRUE(waitForState("tag1", "online"));
    ASSERT_TRUE(command("tag1", withCorrelation("w", R"("operation":"rtls.set.led",)"
                                                     R"("args":{"state":"off"})")));

    Json const answer = answerOn(topic("tag1", "response"), "w");
    EXPECT_EQ(answer["reason"], "not_allowed") << answer.dump();
    EXPECT_TRUE(emulator->settings().led);
    EXPECT_EQ(stopUwbd(), 0);
}

// A command the broker held from before is stale by the time uwbd hears it: never acted on.
TEST_F(MqttCommandsTest, ARetainedCommandIsIgnored) {
    auto emulator = tracker("tag1");
    // This must go out before uwbd starts. A broker marks a message as retained when it delivers
    // it to a new subscription; sent to an existing one, the same command would arrive as a live
    // one.
    ASSERT_TRUE(command("tag1",
                        withCorrelation("kept", R"("operation":"rtls.set.led",)"
                                                R"("args":{"state":"off"})"),
                        true));
    startUwbd(device("tag1", "rtls", "tag1"),
              controlTable(R"(mqtt_operations = ["rtls.set.led"])"));
    ASSERT_TRUE(uwbd_->waitForLog("ignored a retained command on test/gw/tag1/command", 20s))
        << uwbd_->log();
    ASSERT_TRUE(waitForState("tag1", "online"));

    // A live command after it is served, and is the only one answered.
    ASSERT_TRUE(command("tag1", withCorrelation("live", R"("operation":"rtls.set.led",)"
                                                        R"("args":{"state":"on"})")));
    ASSERT_EQ(answerOn(topic("tag1", "response"), "live")["type"], "result");
    EXPECT_TRUE(emulator->settings().led);
    // Goes through all the responses received, so an answer to the retained command is caught
    // whether it came before or after the live one.
    for (auto const& answer : payloads("tag1", "response")) {
        EXPECT_NE(answer.value("correlation", Json()), "kept") << answer.dump();
    }
    EXPECT_EQ(stopUwbd(), 0);
}

// Under MQTT 5 the request's properties say where to answer and what to carry back: the answer
// goes to that topic with the same correlation bytes, and an answer the topic rules refuse still
// carries them, on the device's own response topic.
struct Mqtt5Case {
    // One request and where its answer must appear; `answered_on` differs from `response_topic`
    // when the requested topic is refused.
    char const* name;
    char const* response_topic;  // the request's property
    char const* answered_on;     // where the answer comes
    char const* type;
};

class MqttCommandsOverMqtt5 : public MqttCommandsTest,
                              public ::testing::WithParamInterface<Mqtt5Case> {};

TEST_P(MqttCommandsOverMqtt5, TheAnswerCarriesTheRequestsCorrelationData) {
    Mqtt5Case const& c = GetParam();
    auto emulator = tracker("tag1");
    // `protocol = 5` stands before the [control] header because it would otherwise be read as a
    // key of that table.
    startUwbd(device("tag1", "rtls", "tag1"),
              "protocol = 5\n" + controlTable(R"(mqtt_operations = ["rtls.config"])"));
    ASSERT_TRUE(waitForState("tag1", "online")) << uwbd_->log();

    // In MQTT a filter ending in `/#` also matches the level above it, so this one subscription
    // catches answers on `response` itself and on topics below it.
    Mqtt5Requester requester(broker_.port(), "test/gw/tag1/response/#");
    ASSERT_TRUE(requester.connected());
    // The length is given because the text begins with a zero byte, at which a plain C string
    // would end. The 8 bytes are 00, 01, the five characters of "req-7" and ff; together they show
    // that the data is carried as bytes and not as text.
    std::string const correlation("\x00\x01req-7\xff", 8);
    // The payload names neither a response topic nor a correlation, so whatever the answer follows
    // must have come from the request's properties.
    ASSERT_TRUE(requester.ask(topic("tag1", "command"), R"({"operation":"rtls.config"})",
                              c.response_topic, correlation));

    auto const answer = requester.firstAnswer();
    ASSERT_TRUE(answer.has_value()) << uwbd_->log();
    EXPECT_EQ(answer->topic, c.answered_on);
    EXPECT_EQ(Json::parse(answer->payload)["type"], c.type) << answer->payload;
    // Stops the test here if the property is missing, since the next line dereferences it.
    ASSERT_TRUE(answer->correlation_data.has_value()) << "no correlation data";
    EXPECT_EQ(*answer->correlation_data, correlation);
    EXPECT_EQ(stopUwbd(), 0);
}

// The second case asks for an answer on the device's position topic, where subscribers expect
// positions; the error must come on the response topic instead.
INSTANTIATE_TEST_SUITE_P(Uwbd, MqttCommandsOverMqtt5,
                         ::testing::Values(Mqtt5Case{"BelowTheResponseTopic",
                                                     "test/gw/tag1/response/desk9",
                                                     "test/gw/tag1/response/desk9", "result"},
                                           Mqtt5Case{"ElsewhereIsRefused", "test/gw/tag1/position",
                                                     "test/gw/tag1/response", "error"}),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::tests
