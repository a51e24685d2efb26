/*
 * Runs commands on an RTLS device while keeping track of whether its tracker stream was stopped on
 * the way. Three flags carry this between calls: whether the device is known to stream, whether it
 * was quieted, and whether its report was read. The quieting methods set the second, and
 * restoreStream() acts on it and clears it, so it belongs after the last command.
 */
#include <operations/RtlsExchange.h>

#include <devices/RtlsReport.h>
#include <operations/Operation.h>

namespace velmora::operations {

// The driver is built from `port_`, not from `port`, which has been moved from by then; this
// relies on `port_` being declared first.
RtlsExchange::RtlsExchange(std::shared_ptr<devices::WholeLinePort> port, int ack_delay_ms,
                           bool streaming)
    : port_(std::move(port)),
      device_(std::make_shared<RtlsDevice>(port_, ack_delay_ms)),
      streaming_(streaming) {}

void RtlsExchange::require(bool done, std::string const& what) const {
    if (!done) {
        throw OperationError(OperationError::Kind::DeviceFailed, what);
    }
}

void RtlsExchange::readConfig() {
    auto const report = devices::readReportQuieting(*device_, *port_);
    // Kept once set, so that a second read that needs no quieting does not lose the stream still
    // to be restored.
    quieted_ = quieted_ || report.quieted;
    require(report.result != devices::ReportResult::NotANumber,
            "the configuration report holds a value that is no number");
    require(report.result == devices::ReportResult::Read,
            "the device sent no complete configuration report");
    config_read_ = true;
}

void RtlsExchange::restoreStream() {
    // A device known to stream is a tracker, even before its report was read.
    bool const tracker =
        device_->deviceType() == RtlsDevice::TRACKER || (streaming_ && !config_read_);
    if (quieted_ && tracker && !device_->trackerStreamEnabled()) {
        require(device_->enableTrackerStream(), "the device did not switch its stream on again");
    }
    quieted_ = false;
}

// Can be called both before and after the report is read: the first branch needs only the
// streaming flag, the second relies on the report.
void RtlsExchange::quietStream() {
    if (streaming_ && !quieted_) {
        devices::quietTrackerStream(*device_, *port_);
        quieted_ = true;
        return;
    }
    if (config_read_ && device_->deviceType() == RtlsDevice::TRACKER &&
        device_->trackerStreamEnabled()) {
        devices::quietTrackerStream(*device_, *port_);
        quieted_ = true;
    }
}

bool RtlsExchange::quietIfStreaming() {
    // Bytes still coming after an answer was read: the rest of a stream line.
    if (quieted_ || port_->available() == 0) {
        return false;
    }
    devices::quietTrackerStream(*device_, *port_);
    // Lets restoreStream() treat the device as a tracker even when no report was read.
    streaming_ = true;
    quieted_ = true;
    return true;
}

void RtlsExchange::requireKind(Needs needs, std::string const& what) {
    if (needs == Needs::Any) {
        return;
    }
    // Read at most once here, and not at all for Needs::Any.
    if (!config_read_) {
        readConfig();
    }
    bool const anchor = device_->deviceType() == RtlsDevice::ANCHOR;
    require(!(needs == Needs::Anchor && !anchor),
            "the device is a tracker; " + what + " applies to anchors only");
    require(!(needs == Needs::Tracker && anchor),
            "the device is an anchor; " + what + " applies to trackers only");
}

}  // namespace velmora::operations
