#pragma once

// A command that came through the broker, and the answer uwbd sends back (MqttCommands.h).
//
// MQTT 5 lets a requester name where to answer (the Response Topic property) and tag its request
// (Correlation Data, bytes that the answer carries back unchanged); under MQTT 3.1.1 the request's
// JSON says the same ("response_topic", "correlation").

#include <optional>
#include <string>

namespace velmora::uwbd {

struct MqttRequest {
    std::string topic;
    std::string payload;
    bool retained = false;
    std::optional<std::string> response_topic;    // MQTT 5 property, when the message had it
    std::optional<std::string> correlation_data;  // MQTT 5 property, when the message had it
};

struct MqttAnswer {
    std::string topic;
    std::string payload;
    std::optional<std::string> correlation_data;  // sent back as the MQTT 5 property
};

}  // namespace velmora::uwbd
