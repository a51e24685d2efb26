#pragma once

// PublishPolicy: which of a device's positions go to the broker, for consumers that want fewer
// than the device's 100 a second (a database, a dashboard on a mobile link).
//
// - max_rate_hz: at most this many positions a second. A position that comes too soon after the
//   last one sent is held back, and a newer one replaces it; the one held back goes out once its
//   time has come (due()). So the newest is always what is sent, an older position never follows
//   a newer one, and the last position before the device pauses is sent too.
// - min_move_mm: a position less than this far from the last one sent is skipped, as is a frame
//   without a position after one without; but one goes out at least every heartbeat_s, so that a
//   tag standing still is still seen alive.
// Positions skipped by the policy are neither dropped nor lost: the policy chose not to send
// them, and counts them.
//
// Threads: none of its own; the caller serialises offer() and due().

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <uwbd/PositionQueue.h>

namespace velmora::uwbd {

// What uwbd does with a device's positions: which it sends (the policy proper), and how the
// publisher delivers them (MqttPublisher.h).
struct PublishPolicySettings {
    double max_rate_hz = 0;   // 0: no cap
    double min_move_mm = 0;   // 0: every position, moved or not
    double heartbeat_s = 10;  // with min_move_mm: at least one position this often
    int qos = 0;
    bool retain_last_position = false;  // the newest position retained for late subscribers
    OutageMode outage = OutageMode::All;
    int expiry_s = 0;  // MQTT 5: the broker forgets a position this old (0: never)

    bool active() const { return max_rate_hz > 0 || min_move_mm > 0; }
    bool operator==(PublishPolicySettings const& other) const {
        return max_rate_hz == other.max_rate_hz && min_move_mm == other.min_move_mm &&
               heartbeat_s == other.heartbeat_s && qos == other.qos &&
               retain_last_position == other.retain_last_position && outage == other.outage &&
               expiry_s == other.expiry_s;
    }
    bool operator!=(PublishPolicySettings const& other) const { return !(*this == other); }
};

class PublishPolicy {
public:
    using Clock = std::chrono::steady_clock;
    using Point = std::array<double, 3>;  // mm

    explicit PublishPolicy(PublishPolicySettings settings);

    // A new position (`where`: none for a frame without one): the payload to send now, or none
    // when it is held back or skipped.
    std::optional<std::string> offer(std::optional<Point> where, std::string payload,
                                     Clock::time_point now);
    // The position held back, once its time has come.
    std::optional<std::string> due(Clock::time_point now);
    // The position held back, at once: the device stops or went away, and the last position it
    // gave is sent, whatever the cap.
    std::optional<std::string> takeHeld(Clock::time_point now);

    // Positions the policy did not send: replaced while held back, or within min_move_mm.
    uint64_t skipped() const { return skipped_; }

private:
    struct Held {
        std::optional<Point> where;
        std::string payload;
    };

    bool moved(std::optional<Point> const& where) const;
    std::string send(std::optional<Point> where, std::string payload, Clock::time_point now);

    PublishPolicySettings settings_;
    Clock::duration interval_{0};
    Clock::duration heartbeat_{0};
    bool sent_any_ = false;
    std::optional<Point> last_where_;
    Clock::time_point last_sent_;
    std::optional<Held> held_;
    uint64_t skipped_ = 0;
};

}  // namespace velmora::uwbd
