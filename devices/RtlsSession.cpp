/*
 * Takes an RTLS device from its report to a running stream and back. configure() must succeed
 * first: it reads the report, quiets the stream and lets applySettings() send what differs, with
 * an empty string meaning success. startReading() then starts the driver's thread, and reading_
 * records whether it runs, which the destructor, stopReading() and watch() go by. The session
 * keeps a reference to the DeviceMemory, which must outlive it.
 */
#include <devices/RtlsSession.h>

#include <exception>

#include <fmt/format.h>
#include <messages/NumberText.h>

#include <devices/RtlsReport.h>

namespace velmora::devices {

// The port is copied, not moved, because the driver made here and the session both keep it.
RtlsSession::RtlsSession(std::shared_ptr<WholeLinePort> const& port, SessionSettings settings,
                         DeviceMemory& memory, FrameHandler on_frame)
    : RtlsSession(port, std::make_shared<RtlsDevice>(port, settings.ack_delay_ms), settings, memory,
                  std::move(on_frame)) {}

RtlsSession::RtlsSession(std::shared_ptr<WholeLinePort> port, std::shared_ptr<RtlsDevice> device,
                         SessionSettings settings, DeviceMemory& memory, FrameHandler on_frame)
    : port_(std::move(port)),
      settings_(settings),
      memory_(memory),
      on_frame_(std::move(on_frame)),
      device_(std::move(device)) {}

// The driver may be shared and outlive the session, so its thread must be stopped here. The
// device's own stream setting is left as it is.
RtlsSession::~RtlsSession() {
    if (reading_) {
        device_->stopReadingStream();
    }
}

std::string RtlsSession::configure(std::function<bool()> const& stopping) {
    ReportRead const report = readReportQuieting(*device_, *port_, stopping);
    if (report.result != ReportResult::Read) {
        // readReportQuieting() gives up without quieting only when stopping() returned true after
        // a failed first try.
        if (!report.quieted) {
            return "stopping";  // before anything was switched off
        }
        return fmt::format("no configuration report (is it an RTLS device at {} baud?)",
                           settings_.baud);
    }
    // After quieting, the report was read with the stream already switched off, so the need to
    // quiet counts as having found it streaming.
    bool const streaming = report.quieted || device_->trackerStreamEnabled();
    // Once streaming has been recorded, a later configure() does not overwrite it; stopReading()
    // relies on this to leave such a device streaming.
    if (!memory_.found_streaming) {
        memory_.found_streaming = streaming;
    }
    // A report can come whole although the tracker streams; its lines must stop before the
    // settings are exchanged.
    if (device_->trackerStreamEnabled()) {
        quietTrackerStream(*device_, *port_);
    }
    return applySettings();
}

std::string RtlsSession::applySettings() {
    // Sent only when a time was asked for and differs from the device's. The driver takes units of
    // 100 ms, so 500 ms is sent as 5.
    if (settings_.update_ms && device_->updateTimeMs() != *settings_.update_ms &&
        !device_->setUpdateTime(static_cast<uint16_t>(*settings_.update_ms / 100))) {
        return "the device did not acknowledge the update time";
    }
    bool const tracker = device_->deviceType() == RtlsDevice::TRACKER;
    if (settings_.long_messages && tracker) {
        bool const is_long = device_->trackerMsgMode() == RtlsDevice::TRACKER_MSG_LONG;
        if (is_long != *settings_.long_messages &&
            !(*settings_.long_messages ? device_->setTrackerMessageLong()
                                       : device_->setTrackerMessageShort())) {
            return "the device did not acknowledge the message mode";
        }
    }
    // Switched on last, so that no stream lines mix with the acknowledgements of the settings
    // above.
    if (tracker && !device_->enableTrackerStream()) {
        return "the device did not switch its tracker stream on";
    }
    return {};
}

std::string RtlsSession::describe() const {
    bool const tracker = device_->deviceType() == RtlsDevice::TRACKER;
    return fmt::format("{} {}, firmware {}, update time {} ms{}", tracker ? "tracker" : "anchor",
                       messages::labelText(device_->deviceLabel()), device_->firmwareVersion(),
                       device_->updateTimeMs(), tracker ? "" : "; anchors send no positions");
}

bool RtlsSession::startReading() {
    // An anchor counts as started although no thread runs; reading_ stays false, which makes
    // watch() read its port.
    if (device_->deviceType() != RtlsDevice::TRACKER) {
        return true;
    }
    // Registered before the thread starts, so the first frame already finds its handler.
    device_->registerOnDistanceDataCaptureCallback(on_frame_);
    try {
        reading_ = device_->startReadingStream();
    } catch (std::exception const&) {
        reading_ = false;  // no thread could be made
    }
    return reading_;
}

void RtlsSession::stopReading(bool for_good) {
    if (reading_) {
        device_->stopReadingStream();
        reading_ = false;
    }
    // The thread has ended by now, so it no longer reads the port during this command. Only a
    // tracker found silent is switched off again, and only when reading ends for good.
    if (for_good && device_->deviceType() == RtlsDevice::TRACKER &&
        memory_.found_streaming == false) {
        device_->disableTrackerStream();
    }
}

bool RtlsSession::resumeAfterExchange(bool failed) {
    if (failed && isTracker()) {
        // Quieted first, so that no stream line is taken for the switch's acknowledgement.
        quietTrackerStream(*device_, *port_);
        if (!device_->enableTrackerStream()) {
            return false;
        }
    }
    return startReading();
}

void RtlsSession::watch() {
    // Nothing reads an anchor's port otherwise, and only a read notices a device that went away.
    if (!reading_) {
        // The byte is thrown away; while the stream thread runs this is skipped, as a second
        // reader would take bytes out of its lines.
        unsigned char discarded = 0;
        port_->read(&discarded, 1);
    }
}

StreamCounters RtlsSession::counters() const {
    auto const driver = device_->streamCounters();
    // skipped_bytes keeps its 0, as nothing is copied into it here.
    StreamCounters counters;
    counters.frames = driver.frames;
    counters.invalid = driver.invalid;
    counters.timeouts = driver.timeouts;
    return counters;
}

}  // namespace velmora::devices
