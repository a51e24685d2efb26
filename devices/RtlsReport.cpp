#include "devices/RtlsReport.h"

#include <chrono>
#include <exception>
#include <thread>

namespace velmora::devices {

namespace {

// After the stream is switched off, a line already on its way still arrives; this is longer than
// a long line takes at 9600 baud.
constexpr auto kStreamSettle = std::chrono::milliseconds(150);

ReportResult readReport(RtlsDevice& device) {
    try {
        return device.requestConfig() ? ReportResult::Read : ReportResult::Missing;
    } catch (std::exception const&) {
        return ReportResult::NotANumber;  // a value that is no number, or stream lines mixed in
    }
}

}  // namespace

void quietTrackerStream(RtlsDevice& device, portlink::ISerial& port) {
    device.disableTrackerStream();
    std::this_thread::sleep_for(kStreamSettle);
    port.flushInput();
}

ReportRead readReportQuieting(RtlsDevice& device, portlink::ISerial& port,
                              std::function<bool()> const& stopping) {
    ReportRead read;
    read.result = readReport(device);
    if (read.result == ReportResult::Read || (stopping && stopping())) {
        return read;
    }
    quietTrackerStream(device, port);
    read.quieted = true;
    read.result = readReport(device);
    return read;
}

}  // namespace velmora::devices
