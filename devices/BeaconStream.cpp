/*
 * Reads reports through the driver, sorts each into position, invalid or gap, and counts it.
 * next() lets judge() decide, then adds the bytes the driver skipped meanwhile and raises one
 * counter. The counters are relaxed atomics, so another thread can read them, but a snapshot may
 * mix values from before and after a report.
 */
#include <devices/BeaconStream.h>

#include <cmath>
#include <stdexcept>

namespace velmora::devices {

// The driver's skip count may already be above zero, so it is taken as the base here.
BeaconStream::BeaconStream(TandryMasterBeacon& beacon, std::chrono::milliseconds timeout)
    : beacon_(beacon), timeout_(timeout), skipped_seen_(beacon.skippedBytes()) {}

BeaconStream::Report BeaconStream::next(PolarPoint2D& point) {
    Report const report = judge(point);
    uint64_t const skipped = beacon_.skippedBytes();
    // Adds only the growth since the last call: a driver total going from 10 to 14 adds 4.
    skipped_.fetch_add(skipped - skipped_seen_, std::memory_order_relaxed);
    skipped_seen_ = skipped;
    auto& counter = report == Report::Position  ? frames_
                    : report == Report::Invalid ? invalid_
                                                : gaps_;
    counter.fetch_add(1, std::memory_order_relaxed);
    return report;
}

BeaconStream::Report BeaconStream::judge(PolarPoint2D& point) {
    auto const started = std::chrono::steady_clock::now();
    // Reads into a copy, so the caller's point changes only when a Position is returned.
    PolarPoint2D read_point = point;
    bool read = false;
    conversion_fault_.clear();
    try {
        read = beacon_.process(read_point);
    } catch (std::out_of_range const&) {
        conversion_fault_ = "a position report with a number out of range";
        return Report::Invalid;
    } catch (std::exception const&) {
        conversion_fault_ = "a position report without a number";
        return Report::Invalid;
    }
    if (read && std::isfinite(read_point.distance) && std::isfinite(read_point.angle)) {
        point = read_point;
        return Report::Position;
    }
    // Bytes that came before the time-out ran out and made no position are an invalid report;
    // a read that waited its whole time-out got nothing.
    bool const waited_out = std::chrono::steady_clock::now() - started >= timeout_;
    // With a time-out of 100 ms, a failed read that returns after 30 ms is Invalid, and one that
    // returns after 100 ms is a Gap.
    return read || !waited_out ? Report::Invalid : Report::Gap;
}

StreamCounters BeaconStream::counters() const {
    StreamCounters counters;
    counters.frames = frames_.load(std::memory_order_relaxed);
    counters.invalid = invalid_.load(std::memory_order_relaxed);
    counters.skipped_bytes = skipped_.load(std::memory_order_relaxed);
    counters.timeouts = gaps_.load(std::memory_order_relaxed);
    return counters;
}

void BeaconStream::restart() {
    frames_ = 0;
    invalid_ = 0;
    skipped_ = 0;
    gaps_ = 0;
    // Takes a new base, so bytes skipped before the restart are not counted in the new stream.
    skipped_seen_ = beacon_.skippedBytes();
}

}  // namespace velmora::devices
