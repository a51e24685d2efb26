#pragma once

// Reading an RTLS device's configuration report when its tracker may be streaming. A tracker that
// streams mixes its lines into the report, so a report that does not come whole is asked again
// once the stream has been switched off and what was still on its way has been dropped. The
// console, uwbctl and uwbd all read the report this way.
//
// Failures: the result says what went wrong; the driver's conversion errors are caught.
// Threads: the caller's, while no stream thread reads the port.

#include <functional>
#include <string>

#include <anchornet/RtlsDevice.h>
#include <portlink/ISerial.h>

namespace velmora::devices {

enum class ReportResult {
    Read,
    Missing,     // no whole report came, even after quieting
    NotANumber,  // a report came, but a value in it is no number
};

struct ReportRead {
    ReportResult result = ReportResult::Missing;
    bool quieted = false;          // the tracker stream was switched off to read the report
    std::string conversion_error;  // NotANumber: the driver's conversion error, as it said it
};

// Reads the report into the driver's cache. When the first try fails and `stopping` (if given)
// does not say otherwise, the stream is switched off (quietTrackerStream) and the report asked
// again.
ReportRead readReportQuieting(RtlsDevice& device, portlink::ISerial& port,
                              std::function<bool()> const& stopping = {});

// Switches the tracker stream off, then empties the input: lines already on their way, and those
// of a device slow to act on the command, are dropped. Once the device's acknowledgement of the
// switch has come, 20 ms of silence end the wait; without it, 150 ms (at most 1.5 s in all).
void quietTrackerStream(RtlsDevice& device, portlink::ISerial& port);

}  // namespace velmora::devices
