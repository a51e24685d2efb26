#pragma once

// RtlsDevice: driver of one anchor or tracker of the UWB real-time location system, reached
// through a serial port that the caller creates, configures and opens.
//
// Failures: operations that talk to the device return bool (true = done and acknowledged) and log
// their outcome on the log "RtlsDevice"; disableTrackerStream returns nothing and reports through
// its log and trackerStreamEnabled(). A refused precondition (wrong device type, value out of
// range) sends nothing. Nothing is retried. Exceptions come only from the standard library: the
// decimal conversions of the configuration report (requestConfig, readConfig, updateConfigFromMap,
// parseDecInt32, parseDecUint16) pass std::invalid_argument and std::out_of_range to the caller,
// and startReadingStream passes the std::system_error of a failed thread creation. A report that
// fails to convert changes no cached value.
//
// A write that takes only part of a frame fails exactly like a write of nothing: the same log
// line, false, nothing read, no cached value changed.
//
// Threads: no lock. Every operation runs on the caller's thread, except the stream thread started
// by startReadingStream, which reads tracker lines and calls the registered callback. While it runs
// it is the port's only reader: commands and configuration requests (which read answers) wait until
// stopReadingStream has returned; disableTrackerStream (write and flush only) may overlap it. The
// callback must not throw and must not call stopReadingStream. Start, stop, registration and
// destruction are not safe against each other from several caller threads. streamCounters() may
// be called from any thread at any time.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <logger/Logger.h>
#include <portlink/ISerial.h>

namespace velmora {

class [[gnu::visibility("default")]] RtlsDevice {
public:
    enum device_type : uint32_t {
        ANCHOR = 0,
        TRACKER = 1,
    };

    enum tracker_msg_mode : uint32_t {
        TRACKER_MSG_SHORT = 0,
        TRACKER_MSG_LONG = 1,
    };

    // First byte of a 16-bit data command. CMD_SET_ANCHOR and CMD_SET_TRACKER equal ANCHOR and
    // TRACKER: setDevice sends the device type as the header.
    enum cmd_header : uint32_t {
        CMD_SET_ANCHOR = 0x00,
        CMD_SET_TRACKER = 0x01,
        CMD_SET_LABEL = 0x02,
        CMD_SET_NETWORK_ID = 0x03,
        CMD_SET_UPDATE_TIME = 0x04,
    };

    // The sixteen settings of the configuration report.
    enum device_params : uint32_t {
        DEVICE_TYPE = 0,
        FIRMWARE_VERSION = 1,
        SERIAL_ID = 2,
        INITIATOR_MODE = 3,
        DEVICE_PRIORITY = 4,
        DEVICE_LABEL = 5,
        NETWORK_ID = 6,
        UPDATE_TIME = 7,
        AUTO_ANCHOR_POSITIONING = 8,
        ANCHOR_HEIGHT = 9,
        TRACKER_STREAM_MODE = 10,
        TRACKER_MESSAGE_MODE = 11,
        LED_MODE = 12,
        POSITION_X = 13,
        POSITION_Y = 14,
        POSITION_Z = 15,
    };

    // One anchor group of a tracker line, as the device wrote it.
    struct anchor_data_t {
        uint8_t number = 0;
        uint16_t label = 0;
        int32_t value_1 = 0;
        int32_t value_2 = 0;
        int32_t value_3 = 0;
        int32_t value_4 = 0;
    };

    // One tracker line. position is (x, y, z); a field "N/A" gives 0 and position_valid false.
    struct tracker_msg_t {
        int32_t first_value = 0;
        std::vector<anchor_data_t> anchors;
        std::array<int32_t, 3> position{0, 0, 0};
        bool position_valid = true;
    };

    using distance_callback_t = std::function<void(tracker_msg_t const&)>;

    // What the tracker stream brought since startReadingStream, one count per readTrackerStream.
    struct stream_counters_t {
        uint64_t frames = 0;    // lines that parsed and reached the callback
        uint64_t invalid = 0;   // lines that arrived (non-empty) and did not parse
        uint64_t timeouts = 0;  // reads that returned no line at all (a gap, not a bad frame)
    };

    // The twelve fixed 3-byte command frames (code, value, CRC-8).
    static std::array<unsigned char, 3> const tracker_stream_disable_;
    static std::array<unsigned char, 3> const tracker_stream_enable_;
    static std::array<unsigned char, 3> const tracker_msg_long_;
    static std::array<unsigned char, 3> const tracker_msg_short_;
    static std::array<unsigned char, 3> const request_config_;
    static std::array<unsigned char, 3> const restart_device_;
    static std::array<unsigned char, 3> const led_disable_;
    static std::array<unsigned char, 3> const led_enable_;
    static std::array<unsigned char, 3> const anchor_initiator_disable_;
    static std::array<unsigned char, 3> const anchor_initiator_enable_;
    static std::array<unsigned char, 3> const auto_anchor_positioning_disable_;
    static std::array<unsigned char, 3> const auto_anchor_positioning_enable_;

    // Performs no input or output. `serial` must not be empty. A positive ack_delay_ms is the
    // pause after every acknowledgement and report; zero or below means none.
    RtlsDevice(std::shared_ptr<portlink::ISerial> serial, int ack_delay_ms);
    // Stops and joins a running stream thread; sends nothing to the device.
    ~RtlsDevice();

    RtlsDevice(RtlsDevice const&) = delete;
    RtlsDevice& operator=(RtlsDevice const&) = delete;
    RtlsDevice(RtlsDevice &&) = delete;
    RtlsDevice& operator=(RtlsDevice&&) = delete;

    // --- command channel ---------------------------------------------------------------------
    // Reads the next five bytes and checks them against the acknowledgement, then pauses.
    bool readACK() const;
    // Writes the frame, then reads the acknowledgement.
    bool sendRawCommand(unsigned char const* data, unsigned long count);
    bool send16bDataCommand(cmd_header header, uint16_t value);

    // --- configuration commands (the cache follows every acknowledged change) ------------------
    bool setDevice(device_type type, uint16_t priority);
    bool setLabel(uint16_t label);
    bool setNetworkId(uint16_t network_id);
    // In units of 100 ms, from 1 to 600.
    bool setUpdateTime(uint16_t update_time);
    bool setAnchorPosition(int32_t x, int32_t y, int32_t z);  // anchor only, millimetres
    bool setAnchorHeightForAutoPositioning(int32_t height);   // anchor only, millimetres
    bool enableAnchorInitiator();                             // anchor only
    bool disableAnchorInitiator();                            // anchor only
    bool enableAutoAnchorPositioning();                       // anchor only
    bool disableAutoAnchorPositioning();                      // anchor only
    bool enableLED();
    bool disableLED();
    bool setTrackerMessageShort();  // tracker only
    bool setTrackerMessageLong();   // tracker only
    // Discards stale input first; starts no reading thread.
    bool enableTrackerStream();
    bool restartDevice();

    // --- configuration report ----------------------------------------------------------------
    // Report lines and tracker lines lose one carriage return that ends them before they are
    // parsed, so a device that ends its lines with CR LF reads like one that uses LF alone.
    bool requestConfig();
    bool readConfig();
    void updateConfigFromMap(std::map<std::string, std::string> const& config);
    bool parseBool(std::string text);
    uint16_t parseHexUint16(std::string text);
    int32_t parseDecInt32(std::string text);
    uint16_t parseDecUint16(std::string text);
    device_type parseDeviceType(std::string text);
    tracker_msg_mode parseTrackerMsgMode(std::string text);

    // --- tracker stream ----------------------------------------------------------------------
    static std::vector<std::string> splitString(std::string const& text, char delimiter);
    // Reads one line and hands a valid frame to the callback.
    void readTrackerStream();
    // False (callback kept) while a stream thread exists.
    bool registerOnDistanceDataCaptureCallback(distance_callback_t callback);
    bool startReadingStream();
    bool stopReadingStream();
    void disableTrackerStream();
    // Each count is exact; the three are read one after another, not as one snapshot.
    stream_counters_t streamCounters() const;

    // --- cached configuration ----------------------------------------------------------------
    device_type deviceType() const {
        return device_type_;
    }
    std::string firmwareVersion() const {
        return firmware_version_;
    }
    std::string serialId() const {
        return serial_id_;
    }
    bool initiatorMode() const {
        return initiator_mode_;
    }
    uint16_t devicePriority() const {
        return device_priority_;
    }
    uint16_t deviceLabel() const {
        return device_label_;
    }
    uint16_t networkId() const {
        return network_id_;
    }
    uint16_t updateTimeMs() const {
        return update_time_ms_;
    }
    bool aapEnabled() const {
        return aap_enabled_;
    }
    int32_t anchorHeightMm() const {
        return anchor_height_mm_;
    }
    bool trackerStreamEnabled() const {
        return tracker_stream_enabled_;
    }
    tracker_msg_mode trackerMsgMode() const {
        return tracker_msg_mode_;
    }
    bool ledEnabled() const {
        return led_enabled_;
    }
    int32_t positionXMm() const {
        return position_x_mm_;
    }
    int32_t positionYMm() const {
        return position_y_mm_;
    }
    int32_t positionZMm() const {
        return position_z_mm_;
    }

    // The report key of each setting.
    std::map<device_params, std::string> const& paramKeys() const {
        return param_keys_;
    }

private:
    bool isAnchor();
    bool isTracker();
    bool sendFixedFrame(std::array<unsigned char, 3> const& frame);
    void pause() const;
    void streamLoop();

    utility::logger::Logger logger_;
    device_type device_type_ = ANCHOR;
    std::string firmware_version_;
    std::string serial_id_;
    bool initiator_mode_ = false;
    uint16_t device_priority_ = 0;
    uint16_t device_label_ = 0;
    uint16_t network_id_ = 0;
    uint16_t update_time_ms_ = 0;
    bool aap_enabled_ = false;
    int32_t anchor_height_mm_ = 0;
    bool tracker_stream_enabled_ = false;
    tracker_msg_mode tracker_msg_mode_ = TRACKER_MSG_SHORT;
    bool led_enabled_ = false;
    int32_t position_x_mm_ = 0;
    int32_t position_y_mm_ = 0;
    int32_t position_z_mm_ = 0;
    std::chrono::milliseconds ack_delay_ms_;
    distance_callback_t distance_callback_;
    std::thread stream_thread_;
    std::atomic<bool> stop_reading_;
    std::atomic<uint64_t> frames_read_{0};
    std::atomic<uint64_t> invalid_lines_{0};
    std::atomic<uint64_t> empty_reads_{0};
    std::shared_ptr<portlink::ISerial> serial_;
    std::map<device_params, std::string> param_keys_;
};

}  // namespace velmora
