#pragma once

// One connection to the broker with the configured [mqtt] settings, for
// `uwbd --check-config FILE --connect`: connects, waits for the broker's answer, disconnects.
// Nothing is published and no last will is left, and the library makes up its own client id, so
// that a running uwbd is not disturbed.
//
// Failures: the result names why it did not connect (ConnectFailure.h); BrokerError::None when
// it did. Blocks for at most about `limit` (plus a TLS diagnosis, bounded the same way).
//
// Threads: no shared state.

#include <chrono>

#include <uwbd/ConnectFailure.h>
#include <uwbd/ServiceConfig.h>

namespace velmora::uwbd {

ConnectFailure checkBrokerConnection(MqttConfig const& config, std::chrono::milliseconds limit);

}  // namespace velmora::uwbd
