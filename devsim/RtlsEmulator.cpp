/*
 * Emulates a positioning device on a serial line, as an anchor or a tracker. onInput cuts the
 * port's bytes into frames; handleFrame checks each one, has applyCommand change settings_ and
 * queues an acknowledgement or a text report. Apart from that, onTick sends a numbered line with
 * distances and a position while the device is a streaming tracker. The public calls and the
 * serving thread share this state under mutex_, and helpers such as applyCommand, answer, report
 * and trackerLine rely on their caller holding it.
 */
#include <devsim/RtlsEmulator.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <crc/crc8.h>

namespace velmora::devsim {

namespace {

// The device's side of the command table: code and frame length (code, data, CRC).
enum Code : uint8_t {
    kSetAnchor = 0x00,
    kSetTracker = 0x01,
    kSetLabel = 0x02,
    kSetNetworkId = 0x03,
    kSetUpdateTime = 0x04,
    kAutoPositioning = 0x05,
    kSetPosition = 0x06,
    kInitiator = 0x07,
    kAnchorHeight = 0x08,
    kMessageMode = 0x09,
    kLed = 0x10,
    kStream = 0x11,
    kReport = 0x91,
    kRestart = 0x99,
};

// The report and restart commands carry a fixed data byte; applyCommand rejects them when it
// differs.
constexpr uint8_t kReportOperand = 0xDF;
constexpr uint8_t kRestartOperand = 0x99;

// Zero means that the byte starts no known command. The lengths follow from the data: a position
// is 1 + 3 * 4 + 1 = 14 bytes, an anchor height 1 + 4 + 1 = 6.
std::size_t frameLength(uint8_t code) {
    switch (code) {
        case kSetAnchor:
        case kSetTracker:
        case kSetLabel:
        case kSetNetworkId:
        case kSetUpdateTime:
            return 4;
        case kAutoPositioning:
        case kInitiator:
        case kMessageMode:
        case kLed:
        case kStream:
        case kReport:
        case kRestart:
            return 3;
        case kSetPosition:
            return 14;
        case kAnchorHeight:
            return 6;
        default:
            return 0;
    }
}

Bytes const kAcknowledgement{0x99, 0x00, 0x5C, 0x0D, 0x0A};
Bytes const kCorruptAcknowledgement{0x99, 0x00, 0x5C, 0x0D, 0x0D};

// A partial frame older than this is dropped: the host has given up on it.
constexpr std::chrono::milliseconds kFrameGap{100};
// Bounds the log of sent lines, so that a long run does not grow it without end.
constexpr std::size_t kKeptLines = 100000;
// A few long tracker lines: what a line still held back by its pacing may carry.
constexpr std::size_t kTrackerBacklogLimit = 512;

// The high byte comes first: data bytes 12 34 give 0x1234.
uint16_t value16(Bytes const& frame) {
    return static_cast<uint16_t>(frame[1] << 8 | frame[2]);
}

int32_t value32(Bytes const& frame, std::size_t offset) {
    // Assembled unsigned, so that a set top bit is not shifted into a sign; FF FF FF 9C becomes
    // -100.
    uint32_t const bits = uint32_t{frame[offset]} << 24 | uint32_t{frame[offset + 1]} << 16 |
                          uint32_t{frame[offset + 2]} << 8 | uint32_t{frame[offset + 3]};
    return static_cast<int32_t>(bits);
}

// Sets `flag` from a switch frame's value; other values than 0 and 1 are not a command.
bool applySwitch(Bytes const& frame, bool& flag) {
    if (frame[1] > 1) {
        return false;
    }
    flag = frame[1] == 1;
    return true;
}

char const* enabled(bool on) {
    return on ? "Enabled" : "Disabled";
}

// The value is a long, so patterns must use the l length modifier, as %lX does. Text beyond 31
// characters is cut.
std::string format(char const* pattern, long value) {
    char text[32];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// 100 % next to the anchor, falling linearly to 50 % at the edge of its range.
int linkQuality(double distance, double range) {
    if (range <= 0) {
        return 0;
    }
    // At a quarter of the range this is 100 - 50 * 0.25 = 87.5, rounded to 88. The min keeps the
    // result from falling below 50.
    return static_cast<int>(std::lround(100.0 - 50.0 * std::min(distance / range, 1.0)));
}

}  // namespace

RtlsEmulator::RtlsEmulator(Role role, uint32_t seed) : random_(seed), seed_(seed) {
    settings_.role = role;
    if (role == Role::Anchor) {
        settings_.label = 0xA01;
        settings_.priority = 1;
        settings_.initiator = true;
        settings_.anchor_height_mm = 2000;
        settings_.x_mm = 0;
        settings_.y_mm = 0;
        settings_.z_mm = 2000;
    } else {
        settings_.label = 0xB01;
        settings_.long_messages = true;
    }
    // Comes after the settings because the tick period is taken from update_time_ms.
    updateTicks();
}

RtlsEmulator::~RtlsEmulator() {
    stop();
}

void RtlsEmulator::setGroundTruth(FaultSettings const& faults, TruthObserver observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_settings_ = faults;
    truth_observer_ = std::move(observer);
    restartWalk();
}

// Call with mutex_ held. Without fault settings there is no walk and trackerLine keeps to its
// ellipse. Otherwise both generators are rebuilt from the same seeds, so a restarted device walks
// the same path from its beginning; random_ is not reseeded.
void RtlsEmulator::restartWalk() {
    if (!faults_settings_) {
        return;
    }
    // Separate streams, so that the path does not change with the faults asked for.
    walk_ = std::make_unique<WalkTrajectory>(seed_);
    faults_ = std::make_unique<PositionFaults>(seed_ + 1, *faults_settings_);
}

RtlsEmulator::Settings RtlsEmulator::settings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
}

void RtlsEmulator::setSettings(Settings const& settings) {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_ = settings;
    // The update time may have changed, and the base class ticks at the old period until told.
    updateTicks();
}

RtlsEmulator::Room RtlsEmulator::room() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return room_;
}

void RtlsEmulator::setRoom(Room const& room) {
    std::lock_guard<std::mutex> lock(mutex_);
    room_ = room;
}

std::vector<RtlsEmulator::SentLine> RtlsEmulator::sentTrackerLines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {sent_.begin(), sent_.end()};
}

uint64_t RtlsEmulator::lostTrackerLines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lost_lines_;
}

int RtlsEmulator::restarts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return restarts_;
}

int RtlsEmulator::acceptedCommands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_;
}

void RtlsEmulator::dropAcknowledgements(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    drop_acks_ = count;
}

void RtlsEmulator::corruptAcknowledgements(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    corrupt_acks_ = count;
}

void RtlsEmulator::setAnswerDelay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_delay_ = delay;
}

void RtlsEmulator::setCrLfLineEnds(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    crlf_ = on;
}

void RtlsEmulator::setNulInTrackerLines(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    nul_in_lines_ = on;
}

void RtlsEmulator::setSilent(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = on;
}

void RtlsEmulator::sendGarbage(Bytes const& bytes) {
    send(bytes);
}

void RtlsEmulator::sendOverlongLine(std::size_t length) {
    std::string line(length, '7');
    line += '\n';
    send(line);
}

// The base class takes a zero period as no ticks at all, so an update time of zero falls back to
// 100 ms.
void RtlsEmulator::updateTicks() {
    setTickPeriod(
        std::chrono::milliseconds(settings_.update_time_ms > 0 ? settings_.update_time_ms : 100));
}

void RtlsEmulator::onInput(uint8_t const* data, std::size_t count) {
    // Complete frames are collected under the lock and handled after it is released, because
    // handleFrame takes mutex_ itself.
    std::vector<Bytes> frames;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto const now = SteadyClock::now();
        if (!pending_input_.empty() && now - last_input_ > kFrameGap) {
            pending_input_.clear();
        }
        last_input_ = now;
        pending_input_.insert(pending_input_.end(), data, data + count);
        while (!pending_input_.empty()) {
            // Only the first byte decides the length; the CRC is checked later, so a frame with a
            // wrong one is still consumed whole. For FF 10 01 and a CRC byte, FF is skipped and
            // the other three form an LED frame.
            std::size_t const length = frameLength(pending_input_.front());
            if (length == 0) {
                pending_input_.erase(pending_input_.begin());  // not a command: resynchronise
                continue;
            }
            if (pending_input_.size() < length) {
                // The partial frame stays in pending_input_ and is completed by a later call,
                // unless the gap check above drops it first.
                break;
            }
            auto const end = pending_input_.begin() + static_cast<std::ptrdiff_t>(length);
            frames.emplace_back(pending_input_.begin(), end);
            pending_input_.erase(pending_input_.begin(), end);
        }
    }
    for (auto const& frame : frames) {
        handleFrame(frame);
    }
}

void RtlsEmulator::handleFrame(Bytes const& frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A bad CRC gets no answer at all, so the host sees only a missing acknowledgement. Frames
    // have at least 3 bytes here, which keeps size() - 1 and back() valid.
    if (silent_ || crc::crc8(frame.data(), frame.size() - 1) != frame.back()) {
        return;
    }
    // A command with a value out of range is neither counted nor answered.
    if (!applyCommand(frame)) {
        return;
    }
    ++accepted_;
    switch (frame[0]) {
        case kReport: {
            // The report takes the place of the acknowledgement, so it uses up neither of the
            // fault counters below.
            std::string const text = report();
            answer(Bytes(text.begin(), text.end()));
            return;
        }
        case kRestart:
            // Output must be discarded before the acknowledgement is queued, or that would be lost
            // too. The sequence and the walk start over together because trackerLine derives its
            // time from the sequence; settings_ stay as they are.
            discardOutput();
            sequence_ = 0;
            restartWalk();
            ++restarts_;
            break;
        default:
            break;
    }
    // The command has already taken effect; only its answer is affected. Dropping goes first: with
    // two drops and one corruption set, two commands get no answer, the third a corrupt one and
    // the fourth a good one.
    if (drop_acks_ > 0) {
        --drop_acks_;
        return;
    }
    if (corrupt_acks_ > 0) {
        --corrupt_acks_;
        answer(kCorruptAcknowledgement);
        return;
    }
    answer(kAcknowledgement);
}

// Returns true when the command was taken. A false return leaves the settings unchanged and keeps
// handleFrame from answering.
bool RtlsEmulator::applyCommand(Bytes const& frame) {
    switch (frame[0]) {
        case kSetAnchor:
        case kSetTracker:
            // Both role commands carry the priority as their data, so changing the role always
            // sets the priority as well.
            settings_.role = frame[0] == kSetAnchor ? Role::Anchor : Role::Tracker;
            settings_.priority = value16(frame);
            return true;
        case kSetLabel:
            settings_.label = value16(frame);
            return true;
        case kSetNetworkId:
            settings_.network_id = value16(frame);
            return true;
        case kSetUpdateTime: {
            uint16_t const tenths = value16(frame);
            // The value counts tenths of a second: 5 gives 500 ms. The upper limit of 600 gives
            // 60000, which still fits the 16-bit setting.
            if (tenths < 1 || tenths > 600) {
                return false;
            }
            settings_.update_time_ms = static_cast<uint16_t>(tenths * 100);
            updateTicks();
            return true;
        }
        case kAutoPositioning:
            return applySwitch(frame, settings_.auto_positioning);
        case kSetPosition:
            // Three signed 32-bit values follow the code byte, hence the offsets 1, 5 and 9.
            settings_.x_mm = value32(frame, 1);
            settings_.y_mm = value32(frame, 5);
            settings_.z_mm = value32(frame, 9);
            return true;
        case kInitiator:
            return applySwitch(frame, settings_.initiator);
        case kAnchorHeight:
            settings_.anchor_height_mm = value32(frame, 1);
            return true;
        case kMessageMode:
            return applySwitch(frame, settings_.long_messages);
        case kLed:
            return applySwitch(frame, settings_.led);
        case kStream:
            return applySwitch(frame, settings_.stream_enabled);
        case kReport:
            return frame[1] == kReportOperand;
        case kRestart:
            return frame[1] == kRestartOperand;
        default:
            return false;
    }
}

// Messages leave in queue order, so a delayed answer also holds back tracker lines queued after
// it.
void RtlsEmulator::answer(Bytes bytes) {
    if (answer_delay_.count() > 0) {
        sendAt(std::move(bytes), SteadyClock::now() + answer_delay_);
    } else {
        send(std::move(bytes));
    }
}

// Builds one key:value line per setting and closes with CONFIG:END. The line ends follow crlf_. A
// label of 0xA01 prints as A01, while a network ID of 0x2A is padded to 002A.
std::string RtlsEmulator::report() const {
    Settings const& s = settings_;
    std::string const end = crlf_ ? "\r\n" : "\n";
    std::string text;
    auto const line = [&](char const* key, std::string const& value) {
        text += key;
        text += ':';
        text += value;
        text += end;
    };
    line("Device Type", s.role == Role::Anchor ? "Anchor" : "Tracker");
    line("Serial ID", s.serial_id);
    line("VELMORA UWB 3D RTLS Firmware Version", s.firmware_version);
    line("Initiator Mode", enabled(s.initiator));
    line("Device Priority", std::to_string(s.priority));
    line("Device Label", format("%lX", s.label));
    line("Network ID", format("%04lX", s.network_id));
    line("Network Update Time[ms]", std::to_string(s.update_time_ms));
    line("Auto Anchor Positioning (AAP)", enabled(s.auto_positioning));
    line("Anchor Height for AAP [mm]", std::to_string(s.anchor_height_mm));
    line("Tracker Stream Mode", enabled(s.stream_enabled));
    line("Tracker Message Mode", s.long_messages ? "Long" : "Short");
    line("LED Mode", enabled(s.led));
    line("Device Position X [mm]", std::to_string(s.x_mm));
    line("Device Position Y [mm]", std::to_string(s.y_mm));
    line("Device Position Z [mm]", std::to_string(s.z_mm));
    text += "CONFIG:END" + end;
    return text;
}

std::string RtlsEmulator::trackerLine(uint32_t sequence) {
    constexpr double kTwoPi = 6.283185307179586;
    // Time comes from the sequence number, not the clock, so the path does not depend on when
    // ticks run. At 100 ms, sequence 50 is t = 5 s; with a path period of 20 s that is a quarter
    // turn. A changed update time rescales t for the whole count.
    double const t = sequence * (settings_.update_time_ms / 1000.0);
    double const angle = kTwoPi * t / room_.path_period_s;
    Point p{room_.path_centre.x + room_.path_radius_x * std::cos(angle),
            room_.path_centre.y + room_.path_radius_y * std::sin(angle), room_.path_centre.z};
    std::optional<FaultyPosition> faulty;
    // With ground truth set, the walk replaces the ellipse. Distances are then measured from the
    // true point, and the faults touch only the reported position.
    if (walk_) {
        Point3 const truth = walk_->at(t);
        p = Point{truth.x, truth.y, truth.z};
        faulty = faults_->apply(truth);
        if (truth_observer_) {
            // Runs with mutex_ held, so the observer must not call members that lock it. It also
            // hears of lines that onTick then gives up as lost.
            truth_observer_(sequence, t, truth);
        }
    }
    std::normal_distribution<double> distance_noise(0.0, room_.distance_noise_mm);
    std::normal_distribution<double> position_noise(0.0, room_.position_noise_mm);
    auto const mm = [](double v) { return std::to_string(std::lround(v)); };

    std::string groups;
    int in_range = 0;
    for (std::size_t i = 0; i < room_.anchors.size(); ++i) {
        Point const& a = room_.anchors[i];
        double const distance = std::sqrt((p.x - a.x) * (p.x - a.x) + (p.y - a.y) * (p.y - a.y) +
                                          (p.z - a.z) * (p.z - a.z));
        // Drawn before the range check, so that an anchor out of range uses up its noise too and
        // does not shift the values of the anchors after it. The check itself uses the true
        // distance, so a measured one may exceed the range.
        double const measured = distance + distance_noise(random_);
        if (distance > room_.range_mm) {
            continue;
        }
        ++in_range;
        // The number is the anchor's place in the room, not a running count: with the second
        // anchor out of range, D3 follows D1.
        groups += ",D" + std::to_string(i + 1) + "," + format("%lX", room_.labels[i]) + "," +
                  mm(measured) + "," + std::to_string(linkQuality(distance, room_.range_mm)) +
                  ",0,0";
    }
    std::string line = std::to_string(sequence);
    // Short messages leave the distances out, but in_range still decides below whether there is a
    // position.
    if (settings_.long_messages) {
        line += groups;
    }
    // A position needs at least three anchors in range. A dropped one ends in the N/A branch,
    // since the next condition excludes faulty positions instead of falling back to the true
    // point.
    if (faulty && in_range >= 3 && !faulty->dropped) {
        line += "," + mm(faulty->position.x) + "," + mm(faulty->position.y) + "," +
                mm(faulty->position.z);
    } else if (!faulty && in_range >= 3) {
        line += "," + mm(p.x + position_noise(random_)) + "," + mm(p.y + position_noise(random_)) +
                "," + mm(p.z + position_noise(random_));
    } else {
        line += ",N/A,N/A,N/A";
    }
    return line;
}

void RtlsEmulator::onTick(SteadyClock::time_point /*now*/) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (silent_ || settings_.role != Role::Tracker || !settings_.stream_enabled) {
        return;
    }
    // Counted up before the line can be lost, so a loss shows as a gap: if 8 is lost, 9 follows 7.
    uint32_t const sequence = sequence_++;
    std::string const line = trackerLine(sequence);
    std::string wire = line;
    if (nul_in_lines_) {
        // The length is given because a string built from the plain literal would end at the NUL
        // and add nothing. The log below keeps the line without these bytes or the line end.
        wire += std::string("\0junk", 5);
    }
    wire += crlf_ ? "\r\n" : "\n";
    // A device's serial line has no room to hold lines back: while the port does not take them
    // (nobody reads it, and no flow control), new ones are lost, not queued to arrive late as if
    // they were live.
    if (queuedBytes() > kTrackerBacklogLimit) {
        ++lost_lines_;
        return;
    }
    // The id is the one the write observer reports, so a logged line can be matched with the time
    // its last byte was written.
    MessageId const id = send(wire);
    sent_.push_back(SentLine{id, sequence, line});
    // Each tick adds at most one line, so removing one is enough to keep the limit.
    if (sent_.size() > kKeptLines) {
        sent_.pop_front();
    }
}

}  // namespace velmora::devsim
