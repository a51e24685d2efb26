/*
 * Two paths run on the serving thread. Input goes from onInput, which cuts the byte stream into
 * frames, to handleFrame, which checks a frame, updates state_ and answers through send(). Ticks
 * go from onTick to report, which derives a position from the elapsed time, encodes it in the
 * current output mode, sends it and logs it in sent_. The write observer later fills in when that
 * message's last byte was written. mutex_ guards the state, the faults and the log, since other
 * threads set and read them.
 */
#include <devsim/BeaconEmulator.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include <crc/crc8.h>

namespace velmora::devsim {

namespace {

// The beacon's side of its wire format, written apart from the driver on purpose.
enum Code : uint8_t {
    kInfo = 0x00,
    kOutputMode = 0x11,
    kSpan = 0x22,
    kSwap = 0x31,
    kParameter = 0x52,
    kRs485Line = 0x55,
};

// Total frame length (00, code, payload, CRC) for each code; 0 for an unknown code.
std::size_t frameLength(uint8_t code) {
    switch (code) {
        case kInfo:
        case kOutputMode:
        case kSwap:
            return 4;
        case kSpan:
        case kParameter:
            return 5;
        case kRs485Line:
            return 8;
        // onInput takes 0 to mean that the leading 00 does not start a frame.
        default:
            return 0;
    }
}

constexpr uint8_t kOutputText = 0x01;
constexpr uint8_t kOutputBinary = 0x02;
constexpr uint8_t kItemEmaWindow = 0x01;
constexpr uint8_t kItemSlaveId = 0x03;
constexpr uint8_t kItemRs485Line = 0x02;
constexpr uint16_t kCalibratedSpan = 1500;  // what the auto-calibration "measures", in mm
constexpr std::array<uint32_t, 10> kRs485Bauds = {1200,  2400,  4800,   9600,   19200,
                                                  38400, 57600, 115200, 230400, 921600};
constexpr std::chrono::milliseconds kFrameGap{100};

uint8_t crcOf(Bytes const& bytes, std::size_t count) {
    return crc::crc8(bytes.data(), count);
}

// The remote's path around the beacon: smooth and periodic.
double distanceAt(double seconds) {
    // Swings 1500 either side of 2500 every 5 s: at 1.25 s the sine is 1 and the result 4000.
    return 2500.0 + 1500.0 * std::sin(2.0 * M_PI * seconds / 5.0);
}
// The period of 8 s differs from the distance's 5 s, so the pair of values repeats only after 40
// s.
double angleAt(double seconds) {
    return 70.0 * std::sin(2.0 * M_PI * seconds / 8.0);
}

// snprintf returns the length the full text needs, so the formatted line must fit in the buffer; a
// negative result (an error) becomes an empty string.
std::string formatLine(char const* format, double distance, double angle) {
    char text[96];
    int const n = std::snprintf(text, sizeof text, format, distance, angle);
    return std::string(text, static_cast<std::size_t>(std::max(n, 0)));
}

}  // namespace

BeaconEmulator::BeaconEmulator(double reports_per_second) {
    // Searches from the newest record, as a message just written is usually near the end. Command
    // answers, and reports already cleared or trimmed from the log, match nothing and are ignored.
    setWriteObserver([this](MessageId id, SteadyClock::time_point last_byte) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = sent_.rbegin(); it != sent_.rend(); ++it) {
            if (it->message == id) {
                it->last_byte_at = last_byte;
                break;
            }
        }
    });
    setReportRate(reports_per_second);
}

BeaconEmulator::~BeaconEmulator() {
    // The serving thread must end here, while mutex_, sent_ and the overrides of onInput and
    // onTick still exist; the base destructor's own stop() would come too late for them.
    stop();
}

BeaconEmulator::State BeaconEmulator::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

void BeaconEmulator::setState(State const& state) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = state;
}

void BeaconEmulator::setReportRate(double reports_per_second) {
    // The period is rounded to whole microseconds: 30 reports per second give 33333. A rate of 0
    // or below gives period 0, which turns periodic ticks off.
    auto const period = reports_per_second > 0.0
                            ? std::chrono::microseconds(std::llround(1e6 / reports_per_second))
                            : std::chrono::microseconds(0);
    setTickPeriod(period);
}

void BeaconEmulator::setCommandFault(CommandFault fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    command_fault_ = fault;
}

void BeaconEmulator::setReportFault(ReportFault fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    report_fault_ = fault;
}

void BeaconEmulator::dropByteOfNextFrame(std::size_t offset) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The request waits through text reports until a binary one uses it up; a second call before
    // then replaces the offset.
    drop_byte_at_ = offset;
}

std::vector<BeaconEmulator::SentPosition> BeaconEmulator::sentPositions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {sent_.begin(), sent_.end()};
}

void BeaconEmulator::clearSentPositions() {
    std::lock_guard<std::mutex> lock(mutex_);
    // next_sequence_ is left alone, so numbering continues after a clear.
    sent_.clear();
}

std::string BeaconEmulator::infoLine() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return infoLineLocked();
}

// The caller must hold mutex_, which is not recursive: handleFrame already has it when it needs
// the line, so it cannot call infoLine().
std::string BeaconEmulator::infoLineLocked() const {
    char text[128];
    std::snprintf(
        text, sizeof text, "MB-EMU fw 1.5.3 span %u swap %d ema %u out %s rs485 %u/%u id %u",
        static_cast<unsigned>(state_.span), state_.swapped ? 1 : 0,
        static_cast<unsigned>(state_.ema_window), state_.binary_output ? "bin" : "text",
        static_cast<unsigned>(state_.rs485_baud), static_cast<unsigned>(state_.rs485_parity),
        static_cast<unsigned>(state_.rs485_slave_id));
    return text;
}

void BeaconEmulator::onInput(uint8_t const* data, std::size_t count) {
    auto const now = SteadyClock::now();
    if (now - last_input_ > kFrameGap) {
        pending_.clear();  // a frame left half-sent long ago is abandoned
    }
    last_input_ = now;
    pending_.insert(pending_.end(), data, data + count);
    // One call may bring several frames, or only part of one; an incomplete rest stays in pending_
    // for the next call.
    while (!pending_.empty()) {
        if (pending_[0] != 0x00) {
            pending_.erase(pending_.begin());
            continue;
        }
        if (pending_.size() < 2) {
            break;
        }
        std::size_t const length = frameLength(pending_[1]);
        if (length == 0) {
            // Only the 00 is dropped, and the scan resumes at the byte after it. With 00 99 00 31,
            // the 00 goes, then the 99, and 00 31 starts a frame.
            pending_.erase(pending_.begin());
            continue;
        }
        if (pending_.size() < length) {
            break;
        }
        Bytes const frame(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(length));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(length));
        handleFrame(frame);
    }
}

void BeaconEmulator::handleFrame(Bytes const& frame) {
    // A unique_lock, so that it can be released before the answer is sent.
    std::unique_lock<std::mutex> lock(mutex_);
    if (command_fault_ == CommandFault::Silence) {
        return;  // a deaf beacon takes nothing in
    }
    bool valid = frame.back() == crcOf(frame, frame.size() - 1);
    uint8_t const code = frame[1];
    // Changes go into a copy that is committed only if the frame proves valid, so the cases below
    // may set fields before the verdict is known.
    State next = state_;
    if (valid) {
        switch (code) {
            case kInfo:
                valid = frame[2] == 0x00;
                break;
            case kOutputMode:
                valid = frame[2] == kOutputText || frame[2] == kOutputBinary;
                next.binary_output = frame[2] == kOutputBinary;
                break;
            case kSpan: {
                // High byte first: 04 B0 gives 1200.
                auto const span = static_cast<uint16_t>((frame[2] << 8) | frame[3]);
                if (span == 0) {
                    ++next.auto_calibrations;
                    next.span = kCalibratedSpan;
                } else {
                    next.span = span;
                }
                break;
            }
            case kSwap:
                valid = frame[2] <= 1;
                next.swapped = frame[2] == 1;
                break;
            case kParameter:
                if (frame[2] == kItemEmaWindow) {
                    next.ema_window = frame[3];
                } else if (frame[2] == kItemSlaveId) {
                    next.rs485_slave_id = frame[3];
                } else {
                    valid = false;
                }
                break;
            case kRs485Line: {
                // Three bytes, highest first: 01 C2 00 gives 115200.
                uint32_t const baud =
                    (uint32_t{frame[3]} << 16) | (uint32_t{frame[4]} << 8) | uint32_t{frame[5]};
                valid =
                    frame[2] == kItemRs485Line && frame[6] <= 2 &&
                    std::find(kRs485Bauds.begin(), kRs485Bauds.end(), baud) != kRs485Bauds.end();
                next.rs485_baud = baud;
                next.rs485_parity = frame[6];
                break;
            }
            default:
                valid = false;
                break;
        }
    }
    if (!valid) {
        // Counted in state_ itself, because next is thrown away.
        ++state_.frames_rejected;
        return;
    }
    ++next.commands_answered;
    state_ = next;
    // Copied while the lock is held, as the answer is built after its release. The command has
    // already taken effect, so these faults spoil only the answer.
    CommandFault const fault = command_fault_;

    if (code == kInfo) {
        std::string const line = infoLineLocked();
        lock.unlock();
        Bytes answer_bytes{kInfoLeadByte};
        answer_bytes.insert(answer_bytes.end(), line.begin(), line.end());
        // ShortAnswer is the only fault that alters the information line; the wrong and corrupted
        // variants leave it whole.
        if (fault != CommandFault::ShortAnswer) {
            answer_bytes.push_back('\n');
        }
        send(std::move(answer_bytes));
        return;
    }
    lock.unlock();

    // The high half of the code names the command: 0x31 is acknowledged with 03, while 0x52 and
    // 0x55 both give 05.
    Bytes ack{0x00, static_cast<uint8_t>(code >> 4), 0x00, 0x00};
    if (fault == CommandFault::WrongAnswer) {
        // Done before the CRC is computed, so the frame passes its check and only the command
        // number is wrong.
        ack[1] = static_cast<uint8_t>(ack[1] + 1);
    }
    ack[3] = crcOf(ack, 3);
    if (fault == CommandFault::CorruptedAnswer) {
        ack[3] = static_cast<uint8_t>(~ack[3]);
    } else if (fault == CommandFault::ShortAnswer) {
        ack.resize(3);
    }
    send(std::move(ack));
}

void BeaconEmulator::onTick(SteadyClock::time_point now) {
    // Command answers waiting for the line count as well. A skipped report uses no sequence
    // number.
    if (outputPending()) {
        return;  // the line is still busy: this report is skipped, not queued
    }
    report(now);
}

void BeaconEmulator::report(SteadyClock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The position follows the clock, not the report count, so skipped reports leave gaps in the
    // path without slowing it.
    double const seconds = std::chrono::duration<double>(now - origin_).count();
    SentPosition sent;
    sent.sequence = next_sequence_++;
    sent.binary = state_.binary_output;
    // Recorded as set, even when the fault belongs to the other output mode and leaves this report
    // whole.
    sent.fault = report_fault_;
    if (sent.binary) {
        long const mm = std::clamp(std::lround(distanceAt(seconds)), 0L, 65535L);
        long const degrees = std::clamp(std::lround(angleAt(seconds)), -128L, 127L);
        sent.distance_mm = static_cast<double>(mm);
        sent.angle_degrees = static_cast<double>(degrees);
        // A distance of 2500 is sent as 09 C4 and an angle of -70 as BA, its two's complement
        // byte.
        sent.bytes = {0x46,
                      0x4D,
                      static_cast<uint8_t>(mm >> 8),
                      static_cast<uint8_t>(mm & 0xFF),
                      static_cast<uint8_t>(static_cast<int8_t>(degrees)),
                      0x00};
        sent.bytes[5] = crcOf(sent.bytes, 5);
        if (sent.fault == ReportFault::CorruptedFrames) {
            sent.bytes[5] = static_cast<uint8_t>(~sent.bytes[5]);
        } else if (sent.fault == ReportFault::TruncatedFrames) {
            sent.bytes.resize(3);
        }
        // The offset applies to what the report fault left: with a truncated frame of 3 bytes,
        // offset 4 removes nothing, yet the request is used up.
        if (drop_byte_at_ && *drop_byte_at_ < sent.bytes.size()) {
            sent.bytes.erase(sent.bytes.begin() + static_cast<std::ptrdiff_t>(*drop_byte_at_));
        }
        drop_byte_at_.reset();
    } else {
        // Rounded before printing, so the record holds the value that one decimal shows: 2500.04
        // becomes 2500.0.
        sent.distance_mm = std::round(distanceAt(seconds) * 10.0) / 10.0;
        sent.angle_degrees = std::round(angleAt(seconds) * 10.0) / 10.0;
        std::string line;
        switch (sent.fault) {
            case ReportFault::UnprefixedLines:
                line = formatLine("%.1f\t%.1f\n", sent.distance_mm, sent.angle_degrees);
                break;
            case ReportFault::OverlongLines:
                line = formatLine("FM\t%.6f\t%.6f\n", sent.distance_mm, sent.angle_degrees);
                break;
            case ReportFault::GarbledNumbers:
                // The record keeps the computed distance and angle, although this line carries
                // neither.
                line = "FM\tfar\tleft\n";
                break;
            default:
                line = formatLine("FM\t%.1f\t%.1f\n", sent.distance_mm, sent.angle_degrees);
                break;
        }
        sent.bytes.assign(line.begin(), line.end());
    }
    // The record keeps its own bytes, so they are not moved into send().
    sent.message = send(sent.bytes);
    sent_.push_back(std::move(sent));
    if (sent_.size() > kSentLogLimit) {
        sent_.pop_front();
    }
}

}  // namespace velmora::devsim
