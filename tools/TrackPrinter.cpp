/*
 * Turns tracker frames into filtered track lines and zone events. A frame's position passes
 * through track_ first, and the estimate that comes out is both printed and handed to zones_. The
 * two therefore hold state about the same track and are reset together in lost().
 */
#include <tools/TrackPrinter.h>

#include <fmt/format.h>

#include <messages/TrackMessage.h>
#include <messages/ZoneMessage.h>
#include <tomlfile/RegularFile.h>

#include <tools/CommandFailure.h>

namespace velmora::uwbctl {

tracking::Site loadSite(std::string const& path) {
    std::string text;
    // The returned value is the problem; an empty one means that text holds the file.
    if (auto problem = tomlfile::readRegularFile(path, text)) {
        throw CommandFailure(kWrongUsage, "cannot read the site file " + path + ": " + *problem);
    }
    tracking::SiteResult result = tracking::parseSiteText(text, path);
    if (!result.site) {
        throw CommandFailure(kWrongUsage, result.error.text());
    }
    return std::move(*result.site);
}

// Without a site the track uses a default SiteFrame and the zone list is empty.
TrackPrinter::TrackPrinter(ListenFormat format, std::string device,
                           std::optional<tracking::Site> site)
    : format_(format),
      device_(std::move(device)),
      track_(site ? site->frame : tracking::SiteFrame()),
      zones_(site ? tracking::ZoneTracker(site->zones, site->zone_settings)
                  : tracking::ZoneTracker({})) {}

std::string TrackPrinter::csvHeader() {
    return messages::trackCsvHeader();
}

bool TrackPrinter::frame(RtlsDevice::tracker_msg_t const& frame, std::string const& time,
                         std::chrono::steady_clock::time_point steady) {
    // A frame without a position is no failure: it leaves filter and zones untouched, and true
    // lets the listen go on.
    if (!frame.position_valid) {
        return true;
    }
    // The filter is given the steady time; the time text is only printed, so a changed wall clock
    // does not disturb the track.
    tracking::Estimate const estimate = track_.update(frame.first_value, steady, frame.position);
    bool written = format_ == ListenFormat::Json
                       ? writeLine(messages::trackJson({device_, time}, estimate))
                   : format_ == ListenFormat::Csv ? writeLine(messages::trackCsv(time, estimate))
                                                  : writeLine(messages::trackText(time, estimate));
    // The zones are updated in csv too, although nothing is printed for them there. After a failed
    // write the && keeps further events from being written.
    for (auto const& event : zones_.update(estimate.seq, estimate.time_s, estimate.position_mm)) {
        if (format_ == ListenFormat::Json) {
            written = written && writeLine(messages::zoneEventJson({device_, time}, event));
        } else if (format_ == ListenFormat::Text) {
            written =
                written && writeLine(fmt::format("{} | {} | zone {} {}", time, event.seq,
                                                 event.zone, messages::zoneEventName(event.kind)));
        }
    }
    return written;
}

void TrackPrinter::lost() {
    track_.reset();
    zones_.lost();
}

}  // namespace velmora::uwbctl
