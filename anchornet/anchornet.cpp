/*
 * Drives one device over a serial port with short command and answer exchanges and keeps a copy of
 * its settings. A setter sends its frame through sendRawCommand, readACK judges the answer, and
 * the cached member changes after an acknowledgement. requestConfig instead fills the whole cache
 * from a text report. The cached device type then decides which type-bound commands are sent and
 * whether the stream thread may start. That thread repeats readTrackerStream, which reads a line,
 * parses it, counts the outcome and calls the callback; stop_reading_ ends the loop, and joining
 * the thread frees the port for commands again.
 */
#include <anchornet/RtlsDevice.h>

#include <utility>

#include <anchornet/RtlsSettings.h>
#include <anchornet/detail/ConfigReport.h>
#include <anchornet/detail/RtlsFrames.h>
#include <anchornet/detail/TrackerLine.h>

namespace velmora {

namespace {

// The length limit passed to readline for report lines and tracker lines alike.
constexpr unsigned long kMaxLineLength = 65536;
constexpr char kLineEnd = '\n';

// The end of every switch operation: once the device acknowledged, the change goes into the cache
// and `success` into the log; otherwise `failure` is logged and nothing changes.
template <typename Apply>
bool applyWhenAcknowledged(utility::logger::Logger const& logger, bool acknowledged,
                           char const* failure, char const* success, Apply apply) {
    // The frame has already been sent when this runs, because callers pass the result of
    // sendFixedFrame as an argument.
    if (!acknowledged) {
        logger->error(failure);
        return false;
    }
    apply();
    logger->info(success);
    return true;
}

}  // namespace

std::array<unsigned char, 3> const RtlsDevice::tracker_stream_disable_ =
    anchornet::kTrackerStreamDisable;
std::array<unsigned char, 3> const RtlsDevice::tracker_stream_enable_ =
    anchornet::kTrackerStreamEnable;
std::array<unsigned char, 3> const RtlsDevice::tracker_msg_long_ = anchornet::kTrackerMsgLong;
std::array<unsigned char, 3> const RtlsDevice::tracker_msg_short_ = anchornet::kTrackerMsgShort;
std::array<unsigned char, 3> const RtlsDevice::request_config_ = anchornet::kRequestConfig;
std::array<unsigned char, 3> const RtlsDevice::restart_device_ = anchornet::kRestartDevice;
std::array<unsigned char, 3> const RtlsDevice::led_disable_ = anchornet::kLedDisable;
std::array<unsigned char, 3> const RtlsDevice::led_enable_ = anchornet::kLedEnable;
std::array<unsigned char, 3> const RtlsDevice::anchor_initiator_disable_ =
    anchornet::kAnchorInitiatorDisable;
std::array<unsigned char, 3> const RtlsDevice::anchor_initiator_enable_ =
    anchornet::kAnchorInitiatorEnable;
std::array<unsigned char, 3> const RtlsDevice::auto_anchor_positioning_disable_ =
    anchornet::kAutoPositioningDisable;
std::array<unsigned char, 3> const RtlsDevice::auto_anchor_positioning_enable_ =
    anchornet::kAutoPositioningEnable;

// --- object -------------------------------------------------------------------------------------

RtlsDevice::RtlsDevice(std::shared_ptr<portlink::ISerial> serial, int ack_delay_ms)
    : logger_("RtlsDevice"),
      ack_delay_ms_(static_cast<int64_t>(ack_delay_ms)),
      stop_reading_(true),
      serial_(std::move(serial)) {
    // readConfig and updateConfigFromMap both find their keys through this map, so a setting
    // missing from the table would make the lookup by parameter throw.
    for (auto const& setting : anchornet::kRtlsSettings) {
        param_keys_.emplace(setting.param, setting.report_key);
    }
    logger_->debug("RtlsDevice::RtlsDevice(std::shared_ptr<portlink::ISerial>)");
}

RtlsDevice::~RtlsDevice() {
    // Destroying a joinable std::thread would terminate the program. The flag is set before the
    // join because the loop ends on nothing else, and the join waits until the current read and
    // callback have returned.
    if (stream_thread_.joinable()) {
        stop_reading_.store(true);
        stream_thread_.join();
    }
    logger_->debug("RtlsDevice::~RtlsDevice()");
}

bool RtlsDevice::isAnchor() {
    // The test uses the cached type and asks the device nothing. The member starts as ANCHOR, so a
    // new object passes as an anchor until setDevice or a configuration report says otherwise.
    if (device_type_ != ANCHOR) {
        logger_->error("Device is not configured as anchor!");
        return false;
    }
    return true;
}

bool RtlsDevice::isTracker() {
    // A new object fails this test even when a tracker is connected, so call requestConfig or
    // setDevice before the tracker commands.
    if (device_type_ != TRACKER) {
        logger_->error("Device is not configured as tracker!");
        return false;
    }
    return true;
}

void RtlsDevice::pause() const {
    if (ack_delay_ms_.count() > 0) {
        // libstdc++ resumes the sleep after a signal for the time that is left.
        std::this_thread::sleep_for(ack_delay_ms_);
    }
}

// --- command channel ----------------------------------------------------------------------------

bool RtlsDevice::readACK() const {
    // Zero-filled because a short read leaves the tail untouched, and the error line below prints
    // all five bytes.
    std::array<unsigned char, 5> buffer{};
    unsigned long const received = serial_->read(buffer.data(), buffer.size());
    bool const correct = anchornet::isAcknowledgement(buffer.data(), received);
    if (!correct) {
        logger_->error("ACK Error. Received: 0x{0:x}, 0x{1:x}, 0x{2:x}, 0x{3:x}, 0x{4:x}",
                       unsigned{buffer[0]}, unsigned{buffer[1]}, unsigned{buffer[2]},
                       unsigned{buffer[3]}, unsigned{buffer[4]});
    }
    // The pause also follows a wrong or missing acknowledgement, so a failed command takes as long
    // as a good one plus any read timeout.
    pause();
    return correct;
}

bool RtlsDevice::sendRawCommand(unsigned char const* data, unsigned long count) {
    // After an incomplete write no answer is awaited, which spares the caller a read for a command
    // the device did not get in full.
    if (serial_->write(data, count) != count) {
        logger_->error("Timeout or error while writing to serial!");
        return false;
    }
    return readACK();
}

bool RtlsDevice::send16bDataCommand(cmd_header header, uint16_t value) {
    // The frame has four bytes, and the debug line shows them as they go onto the wire, before the
    // outcome is known.
    auto const frame = anchornet::build16bDataCommand(header, value);
    logger_->debug("Sending 0x{0:x}, 0x{1:x}, 0x{2:x}, 0x{3:x}", unsigned{frame[0]},
                   unsigned{frame[1]}, unsigned{frame[2]}, unsigned{frame[3]});
    return sendRawCommand(frame.data(), frame.size());
}

bool RtlsDevice::sendFixedFrame(std::array<unsigned char, 3> const& frame) {
    return sendRawCommand(frame.data(), frame.size());
}

// --- configuration commands ---------------------------------------------------------------------

bool RtlsDevice::setDevice(device_type type, uint16_t priority) {
    // The cast works because both enumerations share their values: TRACKER is 1 and goes out as
    // CMD_SET_TRACKER, 0x01, with the priority as the data.
    if (!send16bDataCommand(static_cast<cmd_header>(type), priority)) {
        logger_->error("Failed to set device type and priority!");
        return false;
    }
    // From here on the new type steers isAnchor, isTracker and startReadingStream. The other
    // cached settings keep their values, even those that belong to the former type.
    device_type_ = type;
    device_priority_ = priority;
    logger_->info("Device type set to: {}, priority: {}", static_cast<uint32_t>(type), priority);
    return true;
}

bool RtlsDevice::setLabel(uint16_t label) {
    if (!send16bDataCommand(CMD_SET_LABEL, label)) {
        logger_->error("Failed to set device label!");
        return false;
    }
    device_label_ = label;
    logger_->info("Device label set to: 0x{0:x}", label);
    return true;
}

bool RtlsDevice::setNetworkId(uint16_t network_id) {
    if (!send16bDataCommand(CMD_SET_NETWORK_ID, network_id)) {
        logger_->error("Failed to set network ID!");
        return false;
    }
    network_id_ = network_id;
    logger_->info("Network ID set to: 0x{0:x}", network_id);
    return true;
}

bool RtlsDevice::setUpdateTime(uint16_t update_time) {
    // The upper limit also protects the cached value: 600 becomes 60000 ms, which fits into 16
    // bits, while 656 would become 65600 and wrap.
    if (update_time < 1 || update_time > 600) {
        logger_->error("Update time parameter must fit in range <1;600>!");
        return false;
    }
    if (!send16bDataCommand(CMD_SET_UPDATE_TIME, update_time)) {
        logger_->error("Failed to set update time!");
        return false;
    }
    // The command counts in steps of 100 ms but the cache holds milliseconds, so 1 is stored as
    // 100. The configuration report fills the same member without this factor.
    update_time_ms_ = static_cast<uint16_t>(update_time * 100);
    logger_->info("Update time set to: {}", update_time_ms_);
    return true;
}

bool RtlsDevice::setAnchorPosition(int32_t x, int32_t y, int32_t z) {
    if (!isAnchor()) {
        return false;
    }
    // The three coordinates travel in one frame under one acknowledgement, so the cached position
    // changes as a whole or not at all.
    auto const frame = anchornet::buildPositionCommand(x, y, z);
    if (!sendRawCommand(frame.data(), frame.size())) {
        logger_->error("Failed to set anchor position!");
        return false;
    }
    position_x_mm_ = x;
    position_y_mm_ = y;
    position_z_mm_ = z;
    logger_->info("Anchor position set to: ({}, {}, {}) mm", x, y, z);
    return true;
}

bool RtlsDevice::setAnchorHeightForAutoPositioning(int32_t height) {
    if (!isAnchor()) {
        return false;
    }
    auto const frame = anchornet::buildAnchorHeightCommand(height);
    if (!sendRawCommand(frame.data(), frame.size())) {
        logger_->error("Failed to set anchor height!");
        return false;
    }
    // This is the same member that the report's anchor height fills, also in millimetres, so no
    // conversion is needed.
    anchor_height_mm_ = height;
    logger_->info("Anchor height set to: {} mm", height);
    return true;
}

bool RtlsDevice::enableAnchorInitiator() {
    // The && keeps the frame from being built into a call at all on a tracker: when isAnchor
    // fails, sendFixedFrame is not evaluated and nothing reaches the port.
    return isAnchor() &&
           applyWhenAcknowledged(logger_, sendFixedFrame(anchor_initiator_enable_),
                                 "Failed to enable anchor initiator!", "Anchor initiator enabled",
                                 [this] { initiator_mode_ = true; });
}

bool RtlsDevice::disableAnchorInitiator() {
    return isAnchor() &&
           applyWhenAcknowledged(logger_, sendFixedFrame(anchor_initiator_disable_),
                                 "Failed to disable anchor initiator!", "Anchor initiator disabled",
                                 [this] { initiator_mode_ = false; });
}

bool RtlsDevice::enableAutoAnchorPositioning() {
    return isAnchor() && applyWhenAcknowledged(
                             logger_, sendFixedFrame(auto_anchor_positioning_enable_),
                             "Failed to enable Auto Anchor Positioning!",
                             "Auto Anchor Positioning enabled", [this] { aap_enabled_ = true; });
}

bool RtlsDevice::disableAutoAnchorPositioning() {
    return isAnchor() && applyWhenAcknowledged(
                             logger_, sendFixedFrame(auto_anchor_positioning_disable_),
                             "Failed to disable Auto Anchor Positioning!",
                             "Auto Anchor Positioning disabled", [this] { aap_enabled_ = false; });
}

bool RtlsDevice::enableLED() {
    // The LED commands check no device type, since they apply to anchors and trackers alike.
    return applyWhenAcknowledged(logger_, sendFixedFrame(led_enable_), "Failed to enable LED!",
                                 "LED enabled", [this] { led_enabled_ = true; });
}

bool RtlsDevice::disableLED() {
    return applyWhenAcknowledged(logger_, sendFixedFrame(led_disable_), "Failed to disable LED!",
                                 "LED disabled", [this] { led_enabled_ = false; });
}

bool RtlsDevice::setTrackerMessageShort() {
    // The cached mode is a record for callers; the line parser takes no mode and judges a line by
    // its fields.
    return isTracker() && applyWhenAcknowledged(logger_, sendFixedFrame(tracker_msg_short_),
                                                "Failed to set tracker message type Short!",
                                                "Tracker message type set to Short",
                                                [this] { tracker_msg_mode_ = TRACKER_MSG_SHORT; });
}

bool RtlsDevice::setTrackerMessageLong() {
    return isTracker() && applyWhenAcknowledged(logger_, sendFixedFrame(tracker_msg_long_),
                                                "Failed to set tracker message type Long!",
                                                "Tracker message type set to Long",
                                                [this] { tracker_msg_mode_ = TRACKER_MSG_LONG; });
}

bool RtlsDevice::enableTrackerStream() {
    // Stale bytes in the input must not be taken for the acknowledgement.
    serial_->flushInput();
    // No device type is checked here, unlike in startReadingStream, so this can succeed on an
    // object that then refuses to start the thread.
    return applyWhenAcknowledged(logger_, sendFixedFrame(tracker_stream_enable_),
                                 "Failed to enable tracker stream!", "Tracker stream enabled",
                                 [this] { tracker_stream_enabled_ = true; });
}

bool RtlsDevice::restartDevice() {
    // The empty action leaves the cache as it was before the restart. Call requestConfig
    // afterwards if the settings must reflect the restarted device.
    return applyWhenAcknowledged(logger_, sendFixedFrame(restart_device_),
                                 "Failed to restart device!", "Device restart triggered", [] {});
}

// --- configuration report -----------------------------------------------------------------------

bool RtlsDevice::requestConfig() {
    // This frame bypasses sendRawCommand because the answer is read as report lines; readACK would
    // take the first five bytes of the report.
    if (serial_->write(request_config_.data(), request_config_.size()) != request_config_.size()) {
        logger_->error("Timeout or error while requesting device config!");
        return false;
    }
    // A conversion exception passes through here without either log line and without the pause.
    if (!readConfig()) {
        logger_->error("Parsing of device config failed!");
        return false;
    }
    logger_->info("Config received and parsed successfully");
    pause();
    return true;
}

bool RtlsDevice::readConfig() {
    std::map<std::string, std::string> config;
    // Every expected key starts with an empty value, which later marks a setting that did not
    // arrive. It also lets the loop recognise unknown keys, which are skipped.
    for (auto const& [param, key] : param_keys_) {
        config.emplace(key, std::string());
    }
    for (;;) {
        std::string const line =
            anchornet::withoutLineEndCr(serial_->readline(kMaxLineLength, kLineEnd));
        // An empty line, which is also what a read without data yields, stops the loop just as the
        // end mark does. Whether the report was complete is decided afterwards from the map.
        if (line.empty() || line == anchornet::kReportEnd) {
            break;
        }
        auto const [key, value] = anchornet::splitReportLine(line);
        auto const entry = config.find(key);
        if (entry != config.end()) {
            logger_->debug("Value: \"{}\" found for key: \"{}\"", value, key);
            // If a key comes twice, the later value replaces the earlier one.
            entry->second = value;
        }
        // No setting has an empty key, so nothing was stored for such a line, and it ends the
        // report.
        if (key.empty()) {
            break;
        }
    }
    for (auto const& [key, value] : config) {
        // A key that came with an empty value counts as missing too. The first gap rejects the
        // whole report before the cache is touched.
        if (value.empty()) {
            logger_->error("Did not read all config parameters!");
            return false;
        }
    }
    updateConfigFromMap(config);
    return true;
}

void RtlsDevice::updateConfigFromMap(std::map<std::string, std::string> const& config) {
    // Returns a reference into config, so no text is copied for the lookup. Both at() calls throw
    // std::out_of_range for an unknown key; readConfig passes a map with every key, and a direct
    // caller must do the same.
    auto const value = [&](device_params param) -> std::string const& {
        return config.at(param_keys_.at(param));
    };
    // Every value is converted before any member changes, so a value that throws leaves the whole
    // cached configuration as it was.
    std::string firmware_version = value(FIRMWARE_VERSION);
    std::string serial_id = value(SERIAL_ID);
    device_type const type = parseDeviceType(value(DEVICE_TYPE));
    bool const initiator_mode = parseBool(value(INITIATOR_MODE));
    uint16_t const priority = parseDecUint16(value(DEVICE_PRIORITY));
    uint16_t const label = parseHexUint16(value(DEVICE_LABEL));
    uint16_t const network_id = parseHexUint16(value(NETWORK_ID));
    uint16_t const update_time = parseDecUint16(value(UPDATE_TIME));
    bool const aap_enabled = parseBool(value(AUTO_ANCHOR_POSITIONING));
    int32_t const anchor_height = parseDecInt32(value(ANCHOR_HEIGHT));
    bool const stream_enabled = parseBool(value(TRACKER_STREAM_MODE));
    tracker_msg_mode const msg_mode = parseTrackerMsgMode(value(TRACKER_MESSAGE_MODE));
    bool const led_enabled = parseBool(value(LED_MODE));
    int32_t const x = parseDecInt32(value(POSITION_X));
    int32_t const y = parseDecInt32(value(POSITION_Y));
    int32_t const z = parseDecInt32(value(POSITION_Z));

    // Nothing below can throw: the strings are moved and the rest are plain assignments, so the
    // cache takes over the report completely.
    firmware_version_ = std::move(firmware_version);
    serial_id_ = std::move(serial_id);
    device_type_ = type;
    initiator_mode_ = initiator_mode;
    device_priority_ = priority;
    device_label_ = label;
    network_id_ = network_id;
    // The report already gives milliseconds, so this value is stored as it comes, unlike in
    // setUpdateTime.
    update_time_ms_ = update_time;
    aap_enabled_ = aap_enabled;
    anchor_height_mm_ = anchor_height;
    tracker_stream_enabled_ = stream_enabled;
    tracker_msg_mode_ = msg_mode;
    led_enabled_ = led_enabled;
    position_x_mm_ = x;
    position_y_mm_ = y;
    position_z_mm_ = z;
}

// RtlsDevice's public signatures take the text by value, and they stay as they are.
// NOLINTBEGIN(performance-unnecessary-value-param)
bool RtlsDevice::parseBool(std::string text) {
    // The comparison is exact, so a text in other letter case or with an extra blank reads as
    // false and raises no error.
    return text == anchornet::kEnabledText;
}

uint16_t RtlsDevice::parseHexUint16(std::string text) {
    return anchornet::parseHexadecimal16(text);
}

int32_t RtlsDevice::parseDecInt32(std::string text) {
    return anchornet::parseDecimal32(text);
}

uint16_t RtlsDevice::parseDecUint16(std::string text) {
    return anchornet::parseDecimal16(text);
}

RtlsDevice::device_type RtlsDevice::parseDeviceType(std::string text) {
    // Any text other than the anchor name gives TRACKER, so an unknown type opens the tracker
    // commands and closes the anchor ones.
    return text == anchornet::kAnchorText ? ANCHOR : TRACKER;
}

RtlsDevice::tracker_msg_mode RtlsDevice::parseTrackerMsgMode(std::string text) {
    // Short is the fallback for any text that does not match exactly.
    return text == anchornet::kLongText ? TRACKER_MSG_LONG : TRACKER_MSG_SHORT;
}
// NOLINTEND(performance-unnecessary-value-param)

// --- tracker stream -----------------------------------------------------------------------------

std::vector<std::string> RtlsDevice::splitString(std::string const& text, char delimiter) {
    // Empty fields in the middle are kept, while a delimiter at the very end adds none: "1,,2,"
    // gives "1", "" and "2".
    return anchornet::splitFields(text, delimiter);
}

void RtlsDevice::readTrackerStream() {
    std::string received = serial_->readline(kMaxLineLength, kLineEnd);
    // Recorded before the text is moved and cut. A line that begins with NUL becomes empty below,
    // yet bytes did arrive, so it must count as invalid and not as a timeout.
    bool const nothing_received = received.empty();
    // The cut at NUL comes first so that a carriage return just before the NUL becomes the last
    // character and is removed as well.
    std::string const line = anchornet::withoutLineEndCr(anchornet::cutAtNul(std::move(received)));
    logger_->debug("Tracker output: {}", line);
    auto const message = anchornet::parseTrackerLine(line);
    if (!message) {
        // An empty read is logged as an invalid frame too, but counted apart: it is a gap in the
        // stream, not a bad line.
        if (nothing_received) {
            ++empty_reads_;
        } else {
            ++invalid_lines_;
        }
        logger_->error("Invalid frame of tracker output!");
        return;
    }
    // Counted before the callback runs, so a callback that asks streamCounters finds its own frame
    // included. A valid frame counts even with no callback registered.
    ++frames_read_;
    // Calling an empty std::function would throw and, on the stream thread, end the program. The
    // message lives in this call, so a callback that needs it later must copy it.
    if (distance_callback_) {
        distance_callback_(*message);
    }
}

RtlsDevice::stream_counters_t RtlsDevice::streamCounters() const {
    stream_counters_t counters;
    // Separate loads let the stream thread count between them, so the sum may belong to no single
    // moment.
    counters.frames = frames_read_.load();
    counters.invalid = invalid_lines_.load();
    counters.timeouts = empty_reads_.load();
    return counters;
}

bool RtlsDevice::registerOnDistanceDataCaptureCallback(distance_callback_t callback) {
    // The stream thread reads the callback without a lock, so replacing it during a run would be a
    // data race. The thread stays joinable until stopReadingStream joins it.
    if (stream_thread_.joinable()) {
        logger_->warn("Cannot change callback after device initialization");
        return false;
    }
    // An empty callback is accepted and switches delivery off; lines are still read and counted.
    distance_callback_ = std::move(callback);
    return true;
}

bool RtlsDevice::startReadingStream() {
    if (device_type_ != TRACKER) {
        logger_->error(
            "Cannot start reading tracker data output: Device not configured as tracker!");
        return false;
    }
    if (stream_thread_.joinable()) {
        logger_->error("Cannot start streaming. Thread already running!");
        return false;
    }
    // Reset here and not on stopping, so the counts of a finished run stay readable until the next
    // start.
    frames_read_.store(0);
    invalid_lines_.store(0);
    empty_reads_.store(0);
    // Cleared before the thread exists; otherwise the new loop could see the old true and end at
    // once. If thread creation throws, stream_thread_ stays unjoinable and another start is
    // possible.
    stop_reading_.store(false);
    stream_thread_ = std::thread([this] { streamLoop(); });
    return true;
}

void RtlsDevice::streamLoop() {
    logger_->debug("Stream reading thread started.");
    // Drops what piled up before the start. The flush can fall inside a line, so the first read
    // may bring a fragment that counts as invalid.
    serial_->flushInput();
    // The flag is tested between reads, so a stop request takes effect after the current readline
    // and its callback have finished.
    while (!stop_reading_.load()) {
        readTrackerStream();
    }
    logger_->debug("Stream reading thread finished.");
}

bool RtlsDevice::stopReadingStream() {
    // Must precede the join, which would otherwise wait for a loop that has no reason to end.
    stop_reading_.store(true);
    if (stream_thread_.joinable()) {
        stream_thread_.join();
    }
    // Leftover tracker lines would be taken for the next command's acknowledgement. Flushing after
    // the join keeps two threads from working on the input at once; without a running thread the
    // flush still happens.
    serial_->flushInput();
    return !stream_thread_.joinable();
}

void RtlsDevice::disableTrackerStream() {
    // No acknowledgement is read, because a running stream thread is the port's reader and would
    // compete for those bytes.
    if (serial_->write(tracker_stream_disable_.data(), tracker_stream_disable_.size()) !=
        tracker_stream_disable_.size()) {
        logger_->error("Failed to disable tracker stream!");
        return;
    }
    // Follows the completed write alone, so the cache says disabled before the device has
    // confirmed anything.
    tracker_stream_enabled_ = false;
    logger_->info("Request to disable tracker stream sent");
    // The pause gives lines still on their way time to arrive, so that the flush removes them too.
    // With a zero delay the flush follows at once.
    pause();
    serial_->flushInput();
}

}  // namespace velmora
