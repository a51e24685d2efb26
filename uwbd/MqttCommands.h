#pragma once

// MqttCommands: device operations asked for through the broker, for sites whose tools speak MQTT
// only. Off unless `[control] mqtt_operations` names operations (docs/control.md).
//
// - A request is a message on <prefix>/<device>/command:
//     {"operation": "rtls.set.led", "args": {"on": true}, "correlation": "any JSON",
//      "response_topic": "<prefix>/<device>/response/..."}
//   The answer, the control socket's answer with the request's "correlation" added, goes to the
//   response topic (QoS 1, not retained): <prefix>/<device>/response unless the request names a
//   topic below it.
// - Under MQTT 5 the request may name its response topic and correlation data as the message's
//   properties instead (the property wins over the JSON field); the answer carries the same
//   correlation data back as its property.
// - Only the operations the allow-list names run, and none that changes a device when
//   `[control] writes = false`. A retained message is never acted on: it was sent at some
//   earlier time, for some earlier state.
// - A response topic outside <prefix>/<device>/response is refused, so that nobody who may publish
//   a command can make uwbd publish on the position or status topics.
//
// Failures: every refusal is logged and, when the request could be read, answered.
// Threads: handle is called on the publisher's network thread; answers come from the device's
// worker thread or at once.

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <spdlog/logger.h>
#include <nlohmann/json.hpp>

#include <uwbd/ControlServer.h>
#include <uwbd/MqttRequest.h>

namespace velmora::uwbd {

// Publishes one answer (QoS 1, not retained).
using MqttRespond = std::function<void(MqttAnswer const&)>;

class MqttCommands {
public:
    // A command's payload larger than this is not read.
    static constexpr std::size_t kMaxPayloadBytes = 64 * 1024;

    MqttCommands(std::vector<std::string> const& allowed, bool writes, ControlHandler& handler,
                 std::shared_ptr<spdlog::logger> log);

    // The topic filter to subscribe to under `topic_prefix`.
    static std::string subscription(std::string const& topic_prefix);

    // One message that came on the subscription.
    void handle(std::string const& topic_prefix, MqttRequest const& message,
                MqttRespond const& respond);

private:
    // The device named by a command topic under the prefix; empty when the topic is no command
    // topic.
    static std::string deviceOf(std::string const& topic_prefix, std::string const& topic);

    std::set<std::string> allowed_;
    bool writes_;
    ControlHandler& handler_;
    std::shared_ptr<spdlog::logger> log_;
};

}  // namespace velmora::uwbd
