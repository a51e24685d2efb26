#pragma once

// TrackPublisher: a tracker's filtered positions and zones in uwbd (filter = true).
//
// Each frame with a valid position goes through a PositionFilter on the host's steady clock,
// into the site frame (the identity without a site), and out on <prefix>/<name>/track (QoS 0);
// the estimate goes through the site's ZoneTracker, with each enter and leave on
// <prefix>/<name>/zone/event (QoS 1) and the zones the tag is in, at every change, retained on
// <prefix>/<name>/zone. Frames without a position are left to the raw topic. On start and when
// the device is lost, the filter forgets its track and the zones are "unknown".
//
// The filter runs in the device's frame, where the measurement noise was tuned; only its output
// is turned into the site frame, which changes nothing but the axes.
//
// Failures: none. Threads: frame() on the session's reading thread, start() and lost() on the
// worker's thread while no session reads; a mutex keeps them apart all the same.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <anchornet/RtlsDevice.h>
#include <tracking/SiteFile.h>
#include <tracking/SiteTrack.h>
#include <tracking/ZoneTracker.h>

#include <uwbd/DeviceCounters.h>
#include <uwbd/MqttPublisher.h>

namespace velmora::uwbd {

class TrackPublisher {
public:
    // `device_topic` is <prefix>/<name>; `site` may be empty.
    TrackPublisher(MqttPublisher& publisher, std::string const& device_topic, std::string name,
                   std::shared_ptr<tracking::Site const> const& site,
                   std::shared_ptr<DeviceCounters> counters);

    // Publishes the unknown zone state.
    void start();
    // A frame from the device; `time` its UTC text, `steady` the host's steady clock at its end.
    void frame(RtlsDevice::tracker_msg_t const& frame, std::string const& time,
               std::chrono::steady_clock::time_point steady);
    // The device is lost: the track restarts with its next position, the zones become unknown.
    void lost();

private:
    void publishZonesLocked(std::string const& time, int64_t seq);

    MqttPublisher& publisher_;
    std::string const name_;
    std::shared_ptr<std::string const> const track_topic_;
    std::shared_ptr<std::string const> const event_topic_;
    std::string const zone_topic_;
    std::shared_ptr<DeviceCounters> counters_;

    std::mutex mutex_;
    tracking::SiteTrack track_;
    tracking::ZoneTracker zones_;
    // The zone state last published, so that only a change is published; nullopt: unknown.
    std::optional<std::vector<std::string>> published_zones_;
    bool published_ = false;
};

}  // namespace velmora::uwbd
