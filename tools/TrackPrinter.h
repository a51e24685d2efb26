#pragma once

// TrackPrinter: `rtls listen --filter` and `--site FILE`. Each frame with a position goes through
// a PositionFilter on the host's steady clock and into the site frame (the identity without a
// site), and its track is printed in the listen's format; with a site, the zone tracker's enter
// and leave events are printed too (json: zone_event messages; text: "TIME | FIRST_VALUE | zone
// NAME enter"; csv keeps to its track columns and leaves them out).
//
// Failures: loadSite throws a CommandFailure (wrong usage) naming the file, line and key.
//
// Threads: frame() and lost() from one thread at a time.

#include <chrono>
#include <optional>
#include <string>

#include <anchornet/RtlsDevice.h>
#include <tracking/SiteFile.h>
#include <tracking/SiteTrack.h>
#include <tracking/ZoneTracker.h>

#include <tools/Output.h>

namespace velmora::uwbctl {

tracking::Site loadSite(std::string const& path);

class TrackPrinter {
public:
    TrackPrinter(ListenFormat format, std::string device, std::optional<tracking::Site> site);

    // The CSV header, for the csv format.
    static std::string csvHeader();
    // False once standard output is gone.
    bool frame(RtlsDevice::tracker_msg_t const& frame, std::string const& time,
               std::chrono::steady_clock::time_point steady);
    // The device was lost: the track and the zones start afresh.
    void lost();

private:
    ListenFormat const format_;
    std::string const device_;
    tracking::SiteTrack track_;
    tracking::ZoneTracker zones_;
};

}  // namespace velmora::uwbctl
