#pragma once

// BeaconEmulator: the master beacon on a pseudo-terminal (PtyDevice).
//
// Commands (00, code, payload, CRC-8): the emulator checks the CRC-8 and applies
//   00 11 01|02             output mode text|binary             answered 00 01 00 15
//   00 22 hi lo             span (0 starts the auto-calibration) answered 00 02 00 2A
//   00 31 00|01             beacon order normal|swapped         answered 00 03 00 3F
//   00 52 01 w              EMA window                          answered 00 05 00 41
//   00 52 03 id             RS485 slave id                      answered 00 05 00 41
//   00 55 02 b2 b1 b0 p     RS485 baud (24 bit) and parity      answered 00 05 00 41
//   00 00 00 00             device information: one byte 0x01, then an information line
// A frame with a wrong CRC, an unknown code or value, an RS485 baud rate outside the standard
// rates (1200 to 921600) or a parity code above 2 changes nothing and gets no answer. Bytes that
// cannot start a frame are dropped, and a partial frame is dropped after 100 ms without input, so
// the emulator finds the next frame after garbage.
//
// Position reports: while the report rate is not 0, the emulator reports a remote that moves
// smoothly around it (distance 1000 to 4000 mm, angle -70 to 70 degrees), in its output mode:
// binary frames 46 4D, distance in whole mm (u16 big-endian), angle in whole degrees (s8), CRC-8;
// or text lines "FM\t<mm with one decimal>\t<degrees with one decimal>\n". A report that would
// queue behind unsent output is skipped, as a beacon on a blocked line would. Every report sent is
// recorded (sentPositions, the last kSentLogLimit of them) with what was sent and the time its last
// byte reached the line.
//
// Misbehaviours on request (setCommandFault, setReportFault) stay until they are set to None;
// dropByteOfNextFrame spoils one frame only.
//
// Failures: as PtyDevice (the constructor throws std::system_error without a pseudo-terminal).
// Threads: every public operation may be called from any thread; onInput and onTick run on the
// serving thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <devsim/PtyDevice.h>

namespace velmora::devsim {

class BeaconEmulator : public PtyDevice {
public:
    struct State {
        bool binary_output = true;
        uint16_t span = 1200;
        unsigned auto_calibrations = 0;  // span commands with 0
        bool swapped = false;
        uint8_t ema_window = 4;
        uint32_t rs485_baud = 115200;
        uint8_t rs485_parity = 0;  // 0 none, 1 odd, 2 even
        uint8_t rs485_slave_id = 1;
        unsigned commands_answered = 0;
        unsigned frames_rejected = 0;  // CRC, code or value refused; no answer
    };

    enum class CommandFault {
        None,
        Silence,          // no answer at all
        ShortAnswer,      // the first 3 bytes of the acknowledgement; the information line cut
                          // before its LF
        WrongAnswer,      // the acknowledgement of another command (byte 1 off by one)
        CorruptedAnswer,  // acknowledgement with a wrong CRC byte
    };

    enum class ReportFault {
        None,
        CorruptedFrames,  // binary: last byte (CRC) wrong
        TruncatedFrames,  // binary: only the first 3 bytes
        UnprefixedLines,  // text: the line without "FM\t"
        OverlongLines,    // text: numbers with six decimals, so the line exceeds 20 characters
        GarbledNumbers,   // text: "FM\tfar\tleft\n", fields without a number
    };

    struct SentPosition {
        uint64_t sequence = 0;       // 0, 1, 2 ... over the emulator's life
        double distance_mm = 0.0;    // the value as sent (whole mm in binary frames)
        double angle_degrees = 0.0;  // as sent (whole degrees in binary frames)
        bool binary = true;
        ReportFault fault = ReportFault::None;
        Bytes bytes;
        MessageId message = 0;
        std::optional<SteadyClock::time_point> last_byte_at;  // once written to the line
    };

    static constexpr std::size_t kSentLogLimit = 20000;
    static constexpr uint8_t kInfoLeadByte = 0x01;

    // reports_per_second 0: no reports until setReportRate.
    explicit BeaconEmulator(double reports_per_second = 0.0);
    ~BeaconEmulator() override;

    State state() const;
    void setState(State const& state);

    void setReportRate(double reports_per_second);
    void setCommandFault(CommandFault fault);
    void setReportFault(ReportFault fault);
    // The next binary report leaves out its byte at `offset` (0 to 5), as a line that loses a
    // byte would; the frames after it are whole. Its record holds the five bytes that were sent.
    void dropByteOfNextFrame(std::size_t offset);

    std::vector<SentPosition> sentPositions() const;
    void clearSentPositions();

    // The information line the device request answers, without its LF.
    std::string infoLine() const;

protected:
    void onInput(uint8_t const* data, std::size_t count) override;
    void onTick(SteadyClock::time_point now) override;

private:
    void handleFrame(Bytes const& frame);
    void answer(Bytes bytes);
    void report(SteadyClock::time_point now);
    std::string infoLineLocked() const;

    mutable std::mutex mutex_;
    State state_;
    CommandFault command_fault_ = CommandFault::None;
    ReportFault report_fault_ = ReportFault::None;
    std::optional<std::size_t> drop_byte_at_;
    std::deque<SentPosition> sent_;
    uint64_t next_sequence_ = 0;
    SteadyClock::time_point origin_ = SteadyClock::now();

    // Serving thread only.
    Bytes pending_;
    SteadyClock::time_point last_input_;
};

}  // namespace velmora::devsim
