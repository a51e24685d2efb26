/*
 * Answers a remote control's 3-byte commands. onInput gathers the port's bytes in pending_ and
 * cuts them into commands; handleCommand checks each one, applies it to state_ and queues at most
 * one answer with send. pending_ and last_input_ stay on the serving thread and need no lock,
 * while state_ and fault_ are shared with the public setters under mutex_.
 */
#include <devsim/RemoteEmulator.h>

#include <crc/crc8.h>

namespace velmora::devsim {

namespace {

// The remote's side of its wire format, written apart from the driver on purpose.
constexpr uint8_t kReadSettings = 0x04;
constexpr uint8_t kButtonMode = 0x08;
constexpr uint8_t kBuzzer = 0x09;
constexpr uint8_t kSettingsHeader = 0x40;
constexpr std::size_t kCommandLength = 3;
constexpr std::chrono::milliseconds kFrameGap{100};

Bytes acknowledgement() {
    return Bytes(6, 0x00);
}
Bytes refusal() {
    return Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
}

}  // namespace

RemoteEmulator::RemoteEmulator() = default;

RemoteEmulator::~RemoteEmulator() {
    stop();
}

RemoteEmulator::State RemoteEmulator::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

void RemoteEmulator::setState(State const& state) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = state;
}

void RemoteEmulator::setFault(Fault fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    fault_ = fault;
}

void RemoteEmulator::onInput(uint8_t const* data, std::size_t count) {
    auto const now = SteadyClock::now();
    // The gap is measured between calls, so a command that trickles in slowly survives as long as
    // each pause stays within kFrameGap.
    if (now - last_input_ > kFrameGap) {
        pending_.clear();  // a command left half-sent long ago is abandoned
    }
    last_input_ = now;
    pending_.insert(pending_.end(), data, data + count);
    std::size_t used = 0;
    // With 7 bytes pending, two commands are handled, used ends at 6 and the last byte waits for
    // the next call.
    while (pending_.size() - used >= kCommandLength) {
        handleCommand(pending_[used], pending_[used + 1], pending_[used + 2]);
        used += kCommandLength;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
}

void RemoteEmulator::handleCommand(uint8_t code, uint8_t value, uint8_t crc) {
    std::unique_lock<std::mutex> lock(mutex_);
    Fault const fault = fault_;
    if (fault == Fault::Silence) {
        return;
    }
    uint8_t const frame[2] = {code, value};
    bool const valid = crc == crc::crc8(frame, 2) &&
                       ((code == kBuzzer && value <= 1) || (code == kButtonMode && value <= 1) ||
                        (code == kReadSettings && value == 0));
    if (!valid) {
        // Of the faults only Silence affects a bad command; under the others it still gets the
        // plain refusal.
        ++state_.commands_refused;
        lock.unlock();
        send(refusal());
        return;
    }
    ++state_.commands_answered;
    Bytes answer;
    if (code == kReadSettings) {
        // Mode 1 with the buzzer on gives 1 << 4 | 1 = 0x11.
        answer = {kSettingsHeader,
                  static_cast<uint8_t>((state_.button_mode << 4) | (state_.buzzer ? 1 : 0)), 0x00};
        // The header changes before the CRC is computed, so this reply carries a matching CRC and
        // only its header is wrong.
        if (fault == Fault::WrongAnswer) {
            answer[0] = kSettingsHeader + 1;
        }
        answer[2] = crc::crc8(answer.data(), 2);
        if (fault == Fault::CorruptedAnswer) {
            answer[2] = static_cast<uint8_t>(~answer[2]);
        } else if (fault == Fault::ShortAnswer) {
            answer.resize(2);
        }
    } else {
        if (code == kBuzzer) {
            state_.buzzer = value == 1;
        } else {
            state_.button_mode = value;
        }
        answer = fault == Fault::WrongAnswer ? refusal() : acknowledgement();
        if (fault == Fault::CorruptedAnswer) {
            answer[0] = 0x80;
        } else if (fault == Fault::ShortAnswer) {
            answer.resize(5);
        }
    }
    // Released before send, so that this lock is not held while the base class queues the answer.
    lock.unlock();
    send(std::move(answer));
}

}  // namespace velmora::devsim
