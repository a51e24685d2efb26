#include <uwbd/TrackPublisher.h>

#include <cmath>

#include <messages/TrackMessage.h>
#include <messages/ZoneMessage.h>
#include <portlink/UtcTime.h>

namespace velmora::uwbd {

namespace {

double secondsOf(std::chrono::steady_clock::time_point time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

tracking::SiteFrame frameOf(std::shared_ptr<tracking::Site const> const& site) {
    return site ? site->frame : tracking::SiteFrame();
}

tracking::ZoneTracker zonesOf(std::shared_ptr<tracking::Site const> const& site) {
    return site ? tracking::ZoneTracker(site->zones, site->zone_settings)
                : tracking::ZoneTracker({});
}

// The device's axes are uncorrelated, so a site axis's variance is the sum of theirs weighted by
// the squares of the rotation's row.
tracking::Vec3 sdToSite(tracking::SiteFrame const& frame, tracking::Vec3 const& sd) {
    auto const& r = frame.rotation();
    double const var[3] = {sd.x * sd.x, sd.y * sd.y, sd.z * sd.z};
    double out[3];
    for (int i = 0; i < 3; ++i) {
        out[i] = std::sqrt(r[i][0] * r[i][0] * var[0] + r[i][1] * r[i][1] * var[1] +
                           r[i][2] * r[i][2] * var[2]);
    }
    return {out[0], out[1], out[2]};
}

}  // namespace

TrackPublisher::TrackPublisher(MqttPublisher& publisher, std::string const& device_topic,
                               std::string name, std::shared_ptr<tracking::Site const> site,
                               std::shared_ptr<DeviceCounters> counters)
    : publisher_(publisher),
      name_(std::move(name)),
      track_topic_(std::make_shared<std::string const>(device_topic + "/track")),
      event_topic_(std::make_shared<std::string const>(device_topic + "/zone/event")),
      zone_topic_(device_topic + "/zone"),
      counters_(std::move(counters)),
      frame_(frameOf(site)),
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
    tracking::Measurement measurement;
    measurement.seq = frame.first_value;
    measurement.time_s = secondsOf(steady);
    measurement.position_mm = {static_cast<double>(frame.position[0]),
                               static_cast<double>(frame.position[1]),
                               static_cast<double>(frame.position[2])};
    tracking::Estimate estimate = filter_.update(measurement);
    estimate.position_mm = frame_.toSite(estimate.position_mm);
    estimate.velocity_mm_s = frame_.directionToSite(estimate.velocity_mm_s);
    estimate.position_sd_mm = sdToSite(frame_, estimate.position_sd_mm);
    publisher_.publish(track_topic_, messages::trackJson({name_, time}, estimate), counters_);

    for (auto const& event : zones_.update(estimate.seq, estimate.time_s, estimate.position_mm)) {
        publisher_.publishEvent(event_topic_, messages::zoneEventJson({name_, time}, event),
                                counters_);
    }
    publishZonesLocked(time, estimate.seq);
}

void TrackPublisher::lost() {
    std::lock_guard<std::mutex> lock(mutex_);
    filter_.reset();
    zones_.lost();
    publishZonesLocked(portlink::utcTimestamp(std::chrono::system_clock::now()), 0);
}

void TrackPublisher::publishZonesLocked(std::string const& time, int64_t seq) {
    auto current = zones_.currentZones();
    if (published_ && current == published_zones_) {
        return;
    }
    publisher_.publishRetained(zone_topic_, messages::zoneStateJson({name_, time}, seq, current));
    published_zones_ = std::move(current);
    published_ = true;
}

}  // namespace velmora::uwbd
