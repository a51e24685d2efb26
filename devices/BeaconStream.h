#pragma once

// BeaconStream: the master beacon's position reports read one at a time, counted as the tracker
// stream counts its lines, so that "invalid" means the same for every device: a report that
// arrived and made no position. A read that times out with nothing is a gap, not an invalid
// report; bytes the driver dropped while realigning binary frames are counted apart, so a beacon
// that sends only garbage shows in the counters while the driver's log stays quiet.
//
// Failures: next() never throws: a text line whose numbers do not convert is an invalid report.
// Threads: next() and restart() on the reading thread; counters() from any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include <devices/StreamCounters.h>
#include <tandry/PolarPoint2D.h>
#include <tandry/TandryMasterBeacon.h>

namespace velmora::devices {

class BeaconStream {
public:
    // `timeout`: the port's read time-out, to tell a silent beacon from one sending bytes.
    BeaconStream(TandryMasterBeacon& beacon, std::chrono::milliseconds timeout);

    enum class Report { Position, Invalid, Gap };

    // Reads one report; `point` holds the position when it returns Position.
    Report next(PolarPoint2D& point);

    StreamCounters counters() const;
    // Why the last Invalid report was one when its numbers did not convert: "a position report
    // without a number" or "... with a number out of range"; empty otherwise.
    std::string const& conversionFault() const { return conversion_fault_; }
    // Counts from zero again (a new stream).
    void restart();

private:
    Report judge(PolarPoint2D& point);

    TandryMasterBeacon& beacon_;
    std::chrono::milliseconds timeout_;
    uint64_t skipped_seen_ = 0;
    std::string conversion_fault_;
    std::atomic<uint64_t> frames_{0};
    std::atomic<uint64_t> invalid_{0};
    std::atomic<uint64_t> skipped_{0};
    std::atomic<uint64_t> gaps_{0};
};

}  // namespace velmora::devices
