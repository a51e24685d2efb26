#pragma once

// RemoteEmulator: the hand-held remote control on a pseudo-terminal (PtyDevice).
//
// Commands are 3 bytes: code, value, CRC-8 of both.
//   09 00|01   buzzer off|on              answered 00 00 00 00 00 00
//   08 00|01   button mode hold|toggle    answered 00 00 00 00 00 00
//   04 00      read settings              answered 40, mode << 4 | buzzer, CRC-8 of both
// A command with a wrong CRC, an unknown code or value is refused with 00 00 00 00 00 01 and
// changes nothing. A partial command is dropped after 100 ms without input.
//
// Misbehaviours on request (setFault) stay until set back to None:
//   Silence          no answer, nothing applied
//   ShortAnswer      5 bytes of the acknowledgement, 2 of the settings reply (setting applied)
//   WrongAnswer      acknowledgement 00 00 00 00 00 01, settings reply headed 0x41 (applied)
//   CorruptedAnswer  acknowledgement with its first byte 0x80, settings reply with a wrong CRC
//
// Failures: as PtyDevice. Threads: every public operation may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <mutex>

#include <devsim/PtyDevice.h>

namespace velmora::devsim {

class RemoteEmulator : public PtyDevice {
public:
    struct State {
        bool buzzer = false;
        uint8_t button_mode = 0;  // 0 hold, 1 toggle; setState may put any nibble here
        unsigned commands_answered = 0;
        unsigned commands_refused = 0;
    };

    enum class Fault { None, Silence, ShortAnswer, WrongAnswer, CorruptedAnswer };

    RemoteEmulator();
    ~RemoteEmulator() override;

    State state() const;
    void setState(State const& state);
    void setFault(Fault fault);

protected:
    void onInput(uint8_t const* data, std::size_t count) override;

private:
    void handleCommand(uint8_t code, uint8_t value, uint8_t crc);

    mutable std::mutex mutex_;
    State state_;
    Fault fault_ = Fault::None;

    // Serving thread only.
    Bytes pending_;
    SteadyClock::time_point last_input_;
};

}  // namespace velmora::devsim
