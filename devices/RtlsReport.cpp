#include <devices/RtlsReport.h>

#include <chrono>
#include <exception>
#include <thread>

namespace velmora::devices {

namespace {

// After the stream is switched off, a line already on its way still arrives; this is longer than
// a long line takes at 9600 baud.
constexpr auto kStreamSettle = std::chrono::milliseconds(150);

ReportResult readReport(RtlsDevice& device, std::string& conversion_error) {
    try {
        return device.requestConfig() ? ReportResult::Read : ReportResult::Missing;
    } catch (std::exception const& error) {
        // A value that is no number, or stream lines mixed in.
        conversion_error = error.what();
        return ReportResult::NotANumber;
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
    read.result = readReport(device, read.conversion_error);
    if (read.result == ReportResult::Read || (stopping && stopping())) {
        return read;
    }
    quietTrackerStream(device, port);
    read.quieted = true;
    std::string second_error;
    ReportResult const second = readReport(device, second_error);
    // A report with a value that is no number, then nothing: the first answer says more.
    if (second != ReportResult::Missing || read.result != ReportResult::NotANumber) {
        read.result = second;
        read.conversion_error = second_error;
    }
    return read;
}

}  // namespace velmora::devices
