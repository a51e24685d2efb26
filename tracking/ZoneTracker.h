#pragma once

// ZoneTracker: which zones one tag is in, and its enter and leave events in order.
//
// A border does not flicker: a tag enters a zone only when it is inside by more than the margin
// and leaves only when it is outside by more than the margin, and the new side must hold for the
// dwell time before the event counts (the event then carries the measurement that completed it).
// Enter and leave strictly alternate per zone, so no event is doubled. While the tag is lost its
// zones are unknown; when it comes back, only a real change from the last known state gives an
// event (a tag lost and found inside the same zone does not enter it again).
//
// Failures: none; zones with fewer than three corners are never entered.
//
// Threads: one tracker per tag, used from one thread at a time.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tracking/Vec3.h>
#include <tracking/Zone.h>

namespace velmora::tracking {

struct ZoneSettings {
    double margin_mm = 200;
    double dwell_s = 1.0;
};

struct ZoneEvent {
    enum class Kind { Enter, Leave };
    Kind kind = Kind::Enter;
    std::string zone;
    int64_t seq = 0;    // the measurement that completed the dwell
    double time_s = 0;  // its time
};

class ZoneTracker {
public:
    ZoneTracker(std::vector<Zone> zones, ZoneSettings settings = {});

    // A position in the site frame. Events of one call come leaves first, then enters, each in
    // the order of the zones.
    std::vector<ZoneEvent> update(int64_t seq, double time_s, Vec3 const& site_mm);
    // The tag is lost: its zones are unknown until the next update; crossings under way are
    // forgotten.
    void lost();

    // The names of the zones the tag is in, in the order of the zones; nullopt while unknown
    // (before the first update and while lost).
    std::optional<std::vector<std::string>> currentZones() const;

    std::vector<Zone> const& zones() const { return zones_; }

private:
    struct State {
        bool inside = false;          // last known side; events are its changes
        std::optional<bool> pending;  // a crossing under way: the side it goes to
        double pending_since_s = 0;
    };

    std::vector<Zone> zones_;
    ZoneSettings settings_;
    std::vector<State> states_;
    bool known_ = false;
};

}  // namespace velmora::tracking
