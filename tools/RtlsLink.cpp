#include <tools/RtlsLink.h>

#include <devices/RtlsReport.h>

namespace velmora::uwbctl {

RtlsLink::RtlsLink(GlobalOptions const& options)
    : command_port_(options),
      device_(std::make_shared<RtlsDevice>(command_port_.rtlsPort(), options.ack_delay_ms)) {}

void RtlsLink::require(bool done, std::string const& what) const {
    if (!done) {
        throw command_port_.deviceFailure(what);
    }
}

void RtlsLink::readConfig() {
    auto const report = devices::readReportQuieting(*device_, *command_port_.rtlsPort());
    quieted_ = quieted_ || report.quieted;
    if (report.result == devices::ReportResult::NotANumber) {
        throw command_port_.deviceFailure(
            "the configuration report holds a value that is no number");
    }
    require(report.result == devices::ReportResult::Read,
            "the device sent no complete configuration report");
    config_read_ = true;
}

void RtlsLink::restoreStream() {
    if (quieted_ && device_->deviceType() == RtlsDevice::TRACKER &&
        !device_->trackerStreamEnabled()) {
        require(device_->enableTrackerStream(), "the device did not switch its stream on again");
    }
    quieted_ = false;
}

void RtlsLink::quietStream() {
    if (config_read_ && device_->deviceType() == RtlsDevice::TRACKER &&
        device_->trackerStreamEnabled()) {
        devices::quietTrackerStream(*device_, *command_port_.rtlsPort());
        quieted_ = true;
    }
}

void RtlsLink::requireKind(Needs needs, std::string const& what) {
    if (needs == Needs::Any) {
        return;
    }
    readConfig();
    bool const anchor = device_->deviceType() == RtlsDevice::ANCHOR;
    if (needs == Needs::Anchor && !anchor) {
        throw command_port_.deviceFailure("the device is a tracker; " + what +
                                          " applies to anchors only");
    }
    if (needs == Needs::Tracker && anchor) {
        throw command_port_.deviceFailure("the device is an anchor; " + what +
                                          " applies to trackers only");
    }
}

}  // namespace velmora::uwbctl
