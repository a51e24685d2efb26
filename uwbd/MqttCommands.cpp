/*
 * Takes one broker message through a fixed row of checks (topic, retain flag, size, JSON, response
 * topic, operation, allow-list, write switch) and hands what passes to the ControlHandler. The
 * first check that fails ends the work, and from the size check on it also sends an error answer.
 * The handler's answer goes out through the same closure as the later refusals, so both carry the
 * correlation alike. No state is kept between messages, but the handler is held by reference and
 * must outlive this object.
 */
#include <uwbd/MqttCommands.h>

#include <algorithm>
#include <optional>

#include <operations/Operation.h>

namespace velmora::uwbd {

namespace {

constexpr char kCommandLevel[] = "/command";
constexpr char kResponseLevel[] = "/response";

nlohmann::ordered_json errorAnswer(char const* reason, std::string const& message) {
    return {{"type", "error"}, {"reason", reason}, {"error", message}};
}

// A topic uwbd may answer on: the default response topic or one below it, with no wildcard and
// no control character.
bool answerableTopic(std::string const& topic, std::string const& response_topic) {
    // The added slash keeps siblings out: below "site/a/response", "site/a/response/x" passes and
    // "site/a/responses" does not.
    if (topic != response_topic && topic.rfind(response_topic + "/", 0) != 0) {
        return false;
    }
    // The cast makes bytes from 0x80 up positive where char is signed, so UTF-8 text is not taken
    // for control characters.
    return std::none_of(topic.begin(), topic.end(), [](char c) {
        auto const byte = static_cast<unsigned char>(c);
        return c == '+' || c == '#' || byte < 0x20 || byte == 0x7f;
    });
}

}  // namespace

MqttCommands::MqttCommands(std::vector<std::string> const& allowed, bool writes,
                           ControlHandler& handler, std::shared_ptr<spdlog::logger> log)
    : allowed_(allowed.begin(), allowed.end()),
      writes_(writes),
      handler_(handler),
      log_(std::move(log)) {}

std::string MqttCommands::subscription(std::string const& topic_prefix) {
    return topic_prefix + "/+" + kCommandLevel;
}

std::string MqttCommands::deviceOf(std::string const& topic_prefix, std::string const& topic) {
    std::string const head = topic_prefix + "/";
    std::string const tail = kCommandLevel;
    // The length comes first because head and tail can share a slash. With the prefix "site",
    // "site/command" (12 characters) starts with "site/" (5) and ends with "/command" (8), and 12
    // - 5 - 8 would wrap around in the substr below. Equal lengths mean an empty device name.
    if (topic.size() <= head.size() + tail.size() || topic.rfind(head, 0) != 0 ||
        topic.compare(topic.size() - tail.size(), tail.size(), tail) != 0) {
        return {};
    }
    std::string device = topic.substr(head.size(), topic.size() - head.size() - tail.size());
    return device.find('/') == std::string::npos ? device : std::string();
}

void MqttCommands::handle(std::string const& topic_prefix, MqttRequest const& message,
                          MqttRespond const& respond) {
    std::string const& topic = message.topic;
    std::string const device = deviceOf(topic_prefix, topic);
    if (device.empty()) {
        return;
    }
    if (message.retained) {
        log_->warn(
            "mqtt: ignored a retained command on {}: only commands sent while uwbd "
            "listens are acted on",
            topic);
        return;
    }
    std::string const response_topic = topic_prefix + "/" + device + kResponseLevel;
    // For refusals made before the JSON is read, so only the message's correlation property can go
    // back. It captures by reference and must not outlive this call.
    auto const reply = [&respond, &message](std::string to, nlohmann::ordered_json const& answer) {
        respond(MqttAnswer{std::move(to), answer.dump(), message.correlation_data});
    };
    if (message.payload.size() > kMaxPayloadBytes) {
        log_->warn("mqtt: refused a command of {} bytes on {} (at most {})", message.payload.size(),
                   topic, kMaxPayloadBytes);
        reply(response_topic, errorAnswer("bad_request", "the command is longer than 64 KiB"));
        return;
    }
    // With exceptions off, broken JSON comes back as a discarded value instead of a throw.
    auto const request = nlohmann::json::parse(message.payload, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
        log_->warn("mqtt: refused a command on {}: not a JSON object", topic);
        reply(response_topic, errorAnswer("bad_request", "the command is not one JSON object"));
        return;
    }
    nlohmann::ordered_json correlation;
    if (auto const given = request.find("correlation"); given != request.end()) {
        correlation = *given;
    }
    // Captures copies, since the handler may call it after handle has returned and the message is
    // gone. A correlation that is absent or null is left out of the answer.
    auto const answer = [respond, correlation, data = message.correlation_data](
                            std::string const& to, nlohmann::ordered_json reply) {
        if (!correlation.is_null()) {
            reply["correlation"] = correlation;
        }
        respond(MqttAnswer{to, reply.dump(), data});
    };
    std::string to = response_topic;
    std::optional<nlohmann::json> asked_topic;
    if (message.response_topic) {
        asked_topic = *message.response_topic;
    } else if (auto const given = request.find("response_topic"); given != request.end()) {
        asked_topic = *given;
    }
    if (asked_topic) {
        if (!asked_topic->is_string() ||
            !answerableTopic(asked_topic->get<std::string>(), response_topic)) {
            log_->warn("mqtt: refused a command on {}: its response topic is not below {}", topic,
                       response_topic);
            // Goes to the default topic, as the one asked for was just refused.
            answer(response_topic,
                   errorAnswer("bad_request", "the response topic must be " + response_topic +
                                                  " or a topic below it"));
            return;
        }
        to = asked_topic->get<std::string>();
    }
    auto const operation = request.find("operation");
    auto const args = request.find("args");
    if (operation == request.end() || !operation->is_string()) {
        answer(to, errorAnswer("bad_request", "a command needs \"operation\" (text)"));
        return;
    }
    if (args != request.end() && !args->is_object()) {
        answer(to, errorAnswer("bad_request", "\"args\" must be a JSON object"));
        return;
    }
    std::string const name = operation->get<std::string>();
    log_->info("mqtt: operation {} on {}", name, device);
    auto const* info = operations::findOperation(name);
    // Looked up before the allow-list, so a misspelt name is told as unknown and not as forbidden.
    if (info == nullptr) {
        answer(to, errorAnswer("bad_request", "unknown operation '" + name + "'"));
        return;
    }
    if (allowed_.count(name) == 0) {
        log_->warn("mqtt: refused operation {} on {}: not in [control] mqtt_operations", name,
                   device);
        answer(to, errorAnswer("not_allowed", "'" + name +
                                                  "' is not among the operations uwbd takes "
                                                  "through the broker"));
        return;
    }
    if (info->writes && !writes_) {
        answer(to, errorAnswer("not_allowed",
                               "operations that change a device are switched off "
                               "([control] writes = false)"));
        return;
    }
    ControlPeer peer;
    peer.by_broker = true;
    // Missing args become an empty object, so the operation carries an object in either case.
    handler_.runOperation(
        device,
        operations::Operation{name, args != request.end() ? *args : nlohmann::json::object()}, peer,
        [answer, to](nlohmann::ordered_json const& reply) { answer(to, reply); });
}

}  // namespace velmora::uwbd
