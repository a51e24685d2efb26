#pragma once

// TandryMasterBeacon: the driver of the master beacon that locates the hand-held remote.
//
// Failures: the settings operations return false, retrieveDeviceData returns an empty string and
// process returns false; each failure is logged where it happens on the log "TandryMasterBeacon".
// Nothing is retried and no input is flushed, so late bytes stay in the port for the next read.
// A write that takes only part of a command frame fails exactly like a write of nothing.
// The only exceptions are those of std::stof in the text reader: a field without a number throws
// std::invalid_argument, a number outside the range of float throws std::out_of_range; both pass
// through processFrameText and process to the caller, and the point is then left unchanged.
//
// Threads: no lock and no thread. Every operation writes and/or reads the shared port, so one
// object, and every other user of the same port, is used from one thread at a time.
//
// The driver never opens, configures or flushes the port: the owner of the port sets the line
// (115200 baud) and the read time-out that bounds every wait here.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <logger/Logger.h>
#include <portlink/ISerial.h>
#include <tandry/PolarPoint2D.h>

namespace velmora {

class [[gnu::visibility("default")]] TandryMasterBeacon {
public:
    // Only the low byte goes on the wire, as the parity code of the RS485 settings command.
    enum rs485_parity : int {
        RS485_PARITY_NONE = 0,
        RS485_PARITY_ODD = 1,
        RS485_PARITY_EVEN = 2,
    };

    // Fixed command frames: 00, command code, payload, CRC-8 of everything before it.
    static constexpr uint8_t CMD_TEST[4] = {0x00, 0x00, 0x00, 0x00};
    static constexpr uint8_t CMD_SPAN_AUTOCALIBRATE[5] = {0x00, 0x22, 0x00, 0x00, 0x95};
    static constexpr uint8_t CMD_PRINTOUT_TEXT[4] = {0x00, 0x11, 0x01, 0x45};
    static constexpr uint8_t CMD_PRINTOUT_BINARY[4] = {0x00, 0x11, 0x02, 0x4C};

    // Sends nothing; the object expects binary position frames until printoutModeText succeeds.
    explicit TandryMasterBeacon(std::shared_ptr<portlink::ISerial> serial);

    // --- command channel ---------------------------------------------------------------------
    // One write; false (logged) unless the port took all `length` bytes.
    bool writeCommand(uint8_t const* data, size_t length) const;
    // Reads the 4-byte acknowledgement of `command` (the frame just written) and checks it.
    bool readACK(uint8_t const* command) const;
    bool sendCommand(uint8_t const* data, size_t length) const;

    // The beacon's information line (up to 120 characters), empty on failure.
    std::string retrieveDeviceData() const;

    // --- settings: true once the beacon has acknowledged -------------------------------------
    bool printoutModeText();
    bool printoutModeBin();
    bool spanAutoCalibrate() const;
    // A span of 0 starts the auto-calibration, as spanAutoCalibrate does.
    bool setBeaconsSpan(uint16_t span) const;
    // Only the low 24 bits of the baud rate are sent; the beacon decides what it accepts.
    bool setRS485_Parameters(uint32_t baudrate, rs485_parity parity) const;
    bool setRS485_SlaveId(uint8_t slave_id) const;
    bool swapBeacons(bool swap) const;
    bool setEMAWindow(uint8_t window) const;

    // --- position output ---------------------------------------------------------------------
    // Reads one report in the mode the object expects; true when `point` holds a new position.
    bool process(PolarPoint2D & point);
    // One 6-byte frame: "FM", distance mm (u16 big-endian), angle degrees (s8), CRC-8.
    // After a frame fails its header or CRC check (or a read ends short) the reader realigns: it
    // keeps the next 46 4D among the bytes already read (or a 46 that was the last byte, unless
    // the frame failed only its CRC) and the next call reads only the bytes that frame lacks. The
    // frame that failed in step logs its error; nothing more is logged while the reader searches,
    // and when it is back in step one warning gives the number of bytes skipped. A mode command
    // that succeeds starts the search afresh.
    bool processFrameBinary(PolarPoint2D & point);
    // One line "FM\t<mm>\t<degrees>" of at most 20 characters.
    bool processFrameText(PolarPoint2D & point) const;

    // true: binary frames expected; false: text lines.
    bool binaryMode() const {
        return binary_mode_;
    }
    // Bytes dropped while realigning binary frames since the object was made; a beacon that sends
    // only garbage keeps it growing while the log stays quiet after the first error.
    uint64_t skippedBytes() const {
        return skipped_total_;
    }

private:
    // After a failed binary frame: moves the next possible frame start to the front of
    // frame_buffer_ (held = bytes in it); step_lost when the header was wrong or the read short.
    void realignFrames(std::size_t held, bool step_lost);
    void restartFrameSearch();

    utility::logger::Logger logger_;
    std::shared_ptr<portlink::ISerial> serial_;
    float mm_to_m_;
    float deg_to_rad_;
    bool binary_mode_;
    uint8_t frame_buffer_[6];
    // Binary reading out of step: the first frame_fill_ bytes of frame_buffer_ begin the next
    // candidate frame; realigning_ lasts until a valid frame, bytes_skipped_ counts what it cost.
    std::size_t frame_fill_ = 0;
    std::size_t bytes_skipped_ = 0;
    bool realigning_ = false;
    uint64_t skipped_total_ = 0;
};

}  // namespace velmora
