/*
 * Turns each valid tracker frame into a filtered estimate and feeds that estimate, not the raw
 * position, to the zone tracker. start(), frame() and lost() each hold mutex_ and finish in
 * publishZonesLocked(), which compares the zones with those last sent.
 */
#include <uwbd/TrackPublisher.h>

#include <messages/TrackMessage.h>
#include <messages/ZoneMessage.h>
#include <portlink/UtcTime.h>

namespace velmora::uwbd {

namespace {

tracking::SiteFrame frameOf(std::shared_ptr<tracking::Site const> const& site) {
    return site ? site->frame : tracking::SiteFrame();
}

tracking::ZoneTracker zonesOf(std::shared_ptr<tracking::Site const> const& site) {
    return site ? tracking::ZoneTracker(site->zones, site->zone_settings)
                : tracking::ZoneTracker({});
}

}  // namespace

TrackPublisher::TrackPublisher(MqttPublisher& publisher, std::string const& device_topic,
                               std::string name, std::shared_ptr<tracking::Site const> const& site,
                               std::shared_ptr<DeviceCounters> counters)
    : publisher_(publisher),
      name_(std::move(name)),
      track_topic_(std::make_shared<std::string const>(device_topic + "/track")),
      event_topic_(std::make_shared<std::string const>(device_topic + "/zone/event")),
      zone_topic_(device_topic + "/zone"),
      counters_(std::move(counters)),
      track_(frameOf(site)),
      zones_(zonesOf(site)) {}

void TrackPublisher::start() {
    std::lock_guard<std::mutex> lock(mutex_);
    publishZonesLocked(portlink::utcTimestamp(std::chrono::system_clock::now()), 0);
}

void TrackPublisher::frame(RtlsDevice::tracker_msg_t const& frame, std::string const& time,
                           std::chrono::steady_clock::time_point steady) {
    if (!frame.position_valid) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // The filter is timed by the steady clock, so a step of the wall clock changes only the text
    // in the messages.
    tracking::Estimate const estimate = track_.update(frame.first_value, steady, frame.position);
    publisher_.publish(track_topic_, messages::trackJson({name_, time}, estimate), counters_);

    for (auto const& event : zones_.update(estimate.seq, estimate.time_s, estimate.position_mm)) {
        publisher_.publishEvent(event_topic_, messages::zoneEventJson({name_, time}, event),
                                counters_);
    }
    publishZonesLocked(time, estimate.seq);
}

void TrackPublisher::lost() {
    std::lock_guard<std::mutex> lock(mutex_);
    track_.reset();
    zones_.lost();
    // No frame stands behind this state, hence sequence number 0 and the current time. A device
    // lost while its zones are still unknown publishes nothing new.
    publishZonesLocked(portlink::utcTimestamp(std::chrono::system_clock::now()), 0);
}

// The caller holds mutex_; it is not recursive, so it must not be locked again here.
void TrackPublisher::publishZonesLocked(std::string const& time, int64_t seq) {
    auto current = zones_.currentZones();
    // published_zones_ starts as nullopt, which also means unknown. Without published_, the first
    // unknown state from start() would look unchanged and an older retained message could stay on
    // the broker.
    if (published_ && current == published_zones_) {
        return;
    }
    publisher_.publishRetained(zone_topic_, messages::zoneStateJson({name_, time}, seq, current));
    published_zones_ = std::move(current);
    published_ = true;
}

}  // namespace velmora::uwbd
