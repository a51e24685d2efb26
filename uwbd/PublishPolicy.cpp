/*
 * An offered position is returned for sending, parked in held_, or left out and counted in
 * skipped_. send() alone records what went out, so both the interval and the distance are measured
 * from the last position sent, not the last one offered. A parked position leaves through due() or
 * takeHeld(), unless a later offer() supersedes it.
 */
#include <uwbd/PublishPolicy.h>

#include <cmath>

namespace velmora::uwbd {

namespace {

PublishPolicy::Clock::duration secondsOf(double seconds) {
    return std::chrono::duration_cast<PublishPolicy::Clock::duration>(
        std::chrono::duration<double>(seconds));
}

}  // namespace

// A cap of 20 Hz gives an interval of 50 ms. Without a cap the interval is zero, so nothing counts
// as too soon.
PublishPolicy::PublishPolicy(PublishPolicySettings settings)
    : settings_(settings),
      interval_(settings.max_rate_hz > 0 ? secondsOf(1.0 / settings.max_rate_hz)
                                         : Clock::duration::zero()),
      heartbeat_(secondsOf(settings.heartbeat_s)) {}

bool PublishPolicy::moved(std::optional<Point> const& where) const {
    // Gaining or losing the position counts as a move; two frames in a row without one do not.
    if (!where || !last_where_) {
        return where.has_value() != last_where_.has_value();
    }
    double const dx = (*where)[0] - (*last_where_)[0];
    double const dy = (*where)[1] - (*last_where_)[1];
    double const dz = (*where)[2] - (*last_where_)[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz) >= settings_.min_move_mm;
}

std::string PublishPolicy::send(std::optional<Point> where, std::string payload,
                                Clock::time_point now) {
    sent_any_ = true;
    last_where_ = where;
    last_sent_ = now;
    return payload;
}

std::optional<std::string> PublishPolicy::offer(std::optional<Point> where, std::string payload,
                                                Clock::time_point now) {
    if (!settings_.active() || !sent_any_) {
        return send(where, std::move(payload), now);
    }
    bool const heartbeat_due = now - last_sent_ >= heartbeat_;
    // With min_move_mm at 50, a tag last sent at 0, held at 60 and now at 10 adds 2 to skipped_.
    if (settings_.min_move_mm > 0 && !heartbeat_due && !moved(where)) {
        // Back near the last position sent: what was held back is older news than this.
        skipped_ += held_ ? 2 : 1;
        held_.reset();
        return std::nullopt;
    }
    if (now - last_sent_ < interval_) {
        skipped_ += held_ ? 1 : 0;
        held_ = Held{where, std::move(payload)};
        return std::nullopt;
    }
    skipped_ += held_ ? 1 : 0;
    held_.reset();
    return send(where, std::move(payload), now);
}

std::optional<std::string> PublishPolicy::due(Clock::time_point now) {
    if (!held_ || now - last_sent_ < interval_) {
        return std::nullopt;
    }
    return takeHeld(now);
}

std::optional<std::string> PublishPolicy::takeHeld(Clock::time_point now) {
    if (!held_) {
        return std::nullopt;
    }
    Held held = std::move(*held_);
    held_.reset();
    return send(held.where, std::move(held.payload), now);
}

}  // namespace velmora::uwbd
