#include <devices/RtlsReport.h>

#include <anchornet/detail/RtlsFrames.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <thread>

namespace velmora::devices {

namespace {

// After the stream is switched off, a line already on its way still arrives, and a device busy
// with its last line may act on the command late. The device's acknowledgement of the switch comes
// after the last line it sends, so once it has been seen a short silence is enough. A device whose
// acknowledgement is lost counts as quiet once the line has been silent longer than a long line
// takes at 9600 baud, or after kQuietLimit for a device that keeps talking; the exchange that
// follows then says what went wrong.
constexpr auto kStreamSettle = std::chrono::milliseconds(150);
constexpr auto kSettleAfterAcknowledgement = std::chrono::milliseconds(20);
constexpr auto kQuietLimit = std::chrono::milliseconds(1500);
constexpr auto kQuietPoll = std::chrono::milliseconds(5);

// Finds the acknowledgement in the bytes as they come, across reads.
class AcknowledgementScan {
public:
    // Takes the bytes read; true once the whole acknowledgement has been seen.
    bool take(unsigned char const* bytes, unsigned long count) {
        auto const& wanted = anchornet::kAcknowledgement;
        for (unsigned long i = 0; i < count && matched_ < wanted.size(); ++i) {
            // The first byte occurs nowhere else in it, so a mismatch restarts at that byte.
            matched_ =
                bytes[i] == wanted[matched_] ? matched_ + 1 : (bytes[i] == wanted[0] ? 1 : 0);
        }
        return matched_ == wanted.size();
    }

private:
    std::size_t matched_ = 0;
};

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
    auto settle = kStreamSettle;
    AcknowledgementScan scan;
    bool acknowledged = false;
    std::array<unsigned char, 256> chunk{};
    while (Clock::now() < give_up && Clock::now() - silent_since < settle) {
        std::this_thread::sleep_for(kQuietPoll);
        unsigned long const waiting = port.available();
        if (waiting == 0) {
            continue;
        }
        silent_since = Clock::now();
        if (acknowledged) {
            port.flushInput();
            continue;
        }
        // Until the acknowledgement has come, every byte is read and looked at: emptying the
        // input unseen could drop the acknowledgement with it.
        for (unsigned long left = waiting; left > 0 && !acknowledged;) {
            unsigned long const count =
                port.read(chunk.data(), std::min<unsigned long>(left, chunk.size()));
            if (count == 0) {
                break;
            }
            acknowledged = scan.take(chunk.data(), count);
            left -= std::min(left, count);
        }
        if (acknowledged) {
            settle = kSettleAfterAcknowledgement;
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
