/*
 * Prints a device's positions as uwbd passes them on. run() checks the name and kind against
 * uwbd's list, writes the csv header and then hands control to UwbdLink::watch, which calls
 * onMessage for each message and asks the stop condition in between. onMessage sorts messages by
 * type: status changes go to onStatus, dropped-message counts become notices, and frames or points
 * are printed and counted. The listen ends when a callback returns false, the stop condition holds
 * or a CommandFailure is thrown.
 */
#include <tools/UwbdListen.h>

#include <chrono>
#include <optional>
#include <string>

#include <control/WatchedMessages.h>
#include <fmt/format.h>
#include <messages/BeaconPointMessage.h>
#include <messages/TrackerFrameMessage.h>

#include <tools/CommandFailure.h>
#include <tools/Output.h>
#include <tools/StopSignals.h>
#include <tools/TrackPrinter.h>
#include <tools/UwbdLink.h>

namespace velmora::uwbctl {

namespace {

using Json = nlohmann::ordered_json;

// The device as uwbd lists it; a usage error when uwbd has no such device or one of another kind.
void requireDevice(UwbdLink& link, std::string const& name, devices::DeviceKind kind) {
    // The kind is compared as text, so captureDeviceName must give the same word that uwbd puts in
    // "kind".
    std::string const wanted = devices::captureDeviceName(kind);
    for (auto const& device : link.devices()) {
        if (device.value("name", "") == name) {
            std::string const found = device.value("kind", "");
            // The first entry with the name decides: a wrong kind throws at once instead of
            // searching on, which gives a clearer message than "no device named".
            if (found != wanted) {
                char const* const what =
                    kind == devices::DeviceKind::Rtls ? "RTLS device" : "master beacon";
                throw CommandFailure(
                    kWrongUsage, fmt::format("uwbd: {} is no {} (uwbd serves it as kind \"{}\")",
                                             name, what, found));
            }
            return;
        }
    }
    throw CommandFailure(kWrongUsage, "uwbd: no device named '" + name + "'");
}

class UwbdListen {
public:
    // The site file is loaded here, before run() connects, so a bad file fails without uwbd being
    // contacted.
    UwbdListen(GlobalOptions const& options, ListenOptions const& listen, devices::DeviceKind kind)
        : options_(options),
          listen_(listen),
          kind_(kind),
          format_(listenFormat(listen, options)),
          deadline_(listenDeadline(listen)),
          name_(options.uwbd_device) {
        // A beacon listen gets no track even when a filter or site is set; its points are printed
        // as they come.
        if (kind == devices::DeviceKind::Rtls && (listen.filter || !listen.site.empty())) {
            std::optional<tracking::Site> site;
            if (!listen.site.empty()) {
                site = loadSite(listen.site);
            }
            track_.emplace(format_, name_, std::move(site));
        }
    }

    void run() {
        if (name_.empty()) {
            throw CommandFailure(kWrongUsage,
                                 "--uwbd needs --device NAME ('uwbctl --uwbd ports' lists them)");
        }
        UwbdLink link(options_);
        requireDevice(link, name_, kind_);
        // The header comes after requireDevice, so a wrong name or kind leaves standard output
        // empty, and before the watch, so it precedes the first row.
        if (format_ == ListenFormat::Csv && !writeLine(csvHeader())) {
            return;
        }
        // Must exist before the watch starts, because the stop condition below collects the
        // signals through it.
        StopSignals stop;
        link.watch([this](Json const& message) { return onMessage(message); },
                   [&] {
                       // A zero wait only looks for a pending signal; the pause between checks
                       // comes from the receive in UwbdLink::watch.
                       return stop.wait(std::chrono::milliseconds(0)) ||
                              (deadline_ && std::chrono::steady_clock::now() >= *deadline_);
                   });
    }

private:
    // The choice made here has to match the one in onMessage, or the columns would not fit the
    // rows: beacon points, then the track, then plain tracker frames.
    std::string csvHeader() const {
        if (kind_ == devices::DeviceKind::Beacon) {
            return messages::beaconPointCsvHeader();
        }
        return track_ ? TrackPrinter::csvHeader()
                      : messages::trackerFrameCsvHeader(listen_.anchor_values);
    }

    // False once the listen is done.
    bool onMessage(Json const& message) {
        std::string const type = message.value("type", "");
        if (type == "device_status") {
            return onStatus(message.value("state", ""));
        }
        // Dropped positions are told as a notice and do not count towards the listen's count.
        if (type == "lost_messages") {
            notice(std::to_string(message.value("count", 0)) +
                   " positions were dropped by uwbd: this listen did not keep up");
            return true;
        }
        std::string const time = message.value("time", "");
        bool written = true;
        if (auto frame = control::trackerFrameOf(message)) {
            messages::TrackerFrameContext const context{name_, time, listen_.anchor_values};
            // The filter is given the time of arrival here, while the printed time is the one in
            // uwbd's message.
            written = track_ ? track_->frame(*frame, time, std::chrono::steady_clock::now())
                      : format_ == ListenFormat::Json
                          ? writeLine(messages::trackerFrameJson(context, *frame))
                      : format_ == ListenFormat::Csv
                          ? writeLine(messages::trackerFrameCsv(context, *frame))
                          : writeLine(messages::trackerFrameText(time, *frame));
        } else if (auto point = control::beaconPointOf(message)) {
            written = format_ == ListenFormat::Json
                          ? writeLine(messages::beaconPointJson(name_, time, *point))
                      : format_ == ListenFormat::Csv
                          ? writeLine(messages::beaconPointCsv(time, *point))
                          : writeLine(messages::beaconPointText(time, *point));
        } else {
            // Returning before the counter keeps such messages from using up the count.
            return true;  // an operation's notice, or another device's message
        }
        ++delivered_;
        // With a count of 3 the third position makes 3 >= 3 and ends the listen; a count of 0 or
        // less sets no limit.
        return written && !(listen_.count > 0 && delivered_ >= listen_.count);
    }

    // Acts on changes only. The states online, offline, offline, online give one loss and one
    // return; the repeated offline is ignored. As lost_ starts false, a device that is already
    // away at the first status counts as lost.
    bool onStatus(std::string const& state) {
        if (state != "online" && !lost_) {
            lost_ = true;
            // Resetting here keeps positions from before the gap from being joined to those after
            // it.
            if (track_) {
                track_->lost();
            }
            if (!listen_.reconnect) {
                throw CommandFailure(kDeviceFailed,
                                     "device lost: " + name_ + " (uwbd: " + state + ")");
            }
            notice("device lost: " + name_ + "; waiting for uwbd to have it back");
        } else if (state == "online" && lost_) {
            lost_ = false;
            notice("device back: " + name_);
        }
        return true;
    }

    // Both are references to the caller's objects, which must outlive this one; runUwbdListen uses
    // it within a single call.
    GlobalOptions const& options_;
    ListenOptions const& listen_;
    devices::DeviceKind const kind_;
    ListenFormat const format_;
    std::optional<std::chrono::steady_clock::time_point> const deadline_;
    std::string const name_;
    std::optional<TrackPrinter> track_;
    int delivered_ = 0;
    bool lost_ = false;
};

}  // namespace

void runUwbdListen(GlobalOptions const& options, ListenOptions const& listen,
                   devices::DeviceKind kind) {
    UwbdListen(options, listen, kind).run();
}

}  // namespace velmora::uwbctl
