/*
 * Turns a stream of positions into enter and leave events, with one remembered state per zone. A
 * position must lie beyond the margin to start a crossing, and the crossing must last for the
 * dwell time before the state changes and an event is made. lost() drops unfinished crossings but
 * keeps the settled sides.
 */
#include <tracking/ZoneTracker.h>

namespace velmora::tracking {

// states_ is sized from the member zones_, which is declared first and already filled, not from
// the moved parameter.
ZoneTracker::ZoneTracker(std::vector<Zone> zones, ZoneSettings settings)
    : zones_(std::move(zones)), settings_(settings), states_(zones_.size()) {}

std::vector<ZoneEvent> ZoneTracker::update(int64_t seq, double time_s, Vec3 const& site_mm) {
    known_ = true;
    std::vector<ZoneEvent> leaves;
    std::vector<ZoneEvent> enters;
    for (std::size_t i = 0; i < zones_.size(); ++i) {
        State& state = states_[i];
        double const depth = depthInside(zones_[i], site_mm);
        std::optional<bool> side;  // none within the margin: that is no evidence either way
        if (depth > settings_.margin_mm) {
            side = true;
        } else if (depth < -settings_.margin_mm) {
            side = false;
        }
        if (!side) {
            // A pending crossing keeps its start time here, so a moment within the margin does not
            // restart the dwell.
            continue;
        }
        if (*side == state.inside) {
            state.pending.reset();
            continue;
        }
        if (state.pending != side) {
            state.pending = side;
            state.pending_since_s = time_s;
        }
        // With a dwell of 1 s, a crossing first seen at 10.0 counts at the first clear position
        // from 11.0 on. A dwell of 0 lets it count at once.
        if (time_s - state.pending_since_s < settings_.dwell_s) {
            continue;
        }
        state.inside = *side;
        state.pending.reset();
        auto& events = state.inside ? enters : leaves;
        events.push_back(ZoneEvent{state.inside ? ZoneEvent::Kind::Enter : ZoneEvent::Kind::Leave,
                                   zones_[i].name, seq, time_s});
    }
    leaves.insert(leaves.end(), enters.begin(), enters.end());
    return leaves;
}

void ZoneTracker::lost() {
    known_ = false;
    for (State& state : states_) {
        // inside stays as it was, so the next update compares against the last settled side.
        state.pending.reset();
    }
}

std::optional<std::vector<std::string>> ZoneTracker::currentZones() const {
    if (!known_) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (std::size_t i = 0; i < zones_.size(); ++i) {
        if (states_[i].inside) {
            names.push_back(zones_[i].name);
        }
    }
    return names;
}

}  // namespace velmora::tracking
