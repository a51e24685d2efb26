#include <devices/RtlsReport.h>

#include <chrono>
#include <exception>
#include <thread>

namespace velmora::devices {

namespace {

// After the stream is switched off, a line already on its way still arrives, and a device busy
// with its last line may act on the command late. The stream counts as off once the line has
// been silent this long (longer than a long line takes at 9600 baud), or after kQuietLimit for a
// device that keeps talking; the exchange that follows then says what went wrong.
constexpr auto kStreamSettle = std::chrono::milliseconds(150);
constexpr auto kQuietLimit = std::chrono::milliseconds(1500);
constexpr auto kQuietPoll = std::chrono::milliseconds(10);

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
    using Clock = std::chrono::steady_clock;
    auto const give_up = Clock::now() + kQuietLimit;
    auto silent_since = Clock::now();
    while (Clock::now() < give_up && Clock::now() - silent_since < kStreamSettle) {
        std::this_thread::sleep_for(kQuietPoll);
        if (port.available() > 0) {
            port.flushInput();
            silent_since = Clock::now();
        }
    }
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
