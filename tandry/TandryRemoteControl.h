#pragma once

// TandryRemoteControl: the driver of the hand-held remote (buzzer and button mode).
//
// Failures: every operation returns false on failure and logs it on the log "TandryRemoteControl"
// (a write that fails or takes only part of the frame, an acknowledgement that is short or not all
// zeros, an unsupported button mode). A settings reply that is short, wrongly headed or fails its
// CRC gives false without a message and leaves the out-parameters unchanged. Nothing throws,
// nothing is retried, no input is flushed.
//
// Threads: no lock and no thread; each operation is a write followed by a read on the shared port,
// so the object and every other user of the port are used from one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>

#include <logger/Logger.h>
#include <portlink/ISerial.h>

namespace velmora {

class [[gnu::visibility("default")]] TandryRemoteControl {
public:
    enum button_mode : int {
        HOLD = 0,
        TOGGLE = 1,
    };

    // Sends nothing.
    explicit TandryRemoteControl(std::shared_ptr<portlink::ISerial> serial);

    // Reads one acknowledgement: six 0x00 bytes.
    bool readACK() const;
    // One write, then readACK; a write that takes fewer than `length` bytes fails like one of 0.
    bool writeCommandCheckACK(uint8_t const* data, size_t length) const;

    bool setBuzzer(bool on) const;
    // HOLD or TOGGLE; any other value is refused and nothing is sent.
    bool setButtonMode(button_mode mode) const;
    // Reads the remote's settings. The mode is the reply's high nibble as it is (0 to 15); both
    // out-parameters are written only when the function returns true.
    bool retrieveRemoteParameters(button_mode & mode, bool& buzzer) const;

private:
    utility::logger::Logger logger_;
    std::shared_ptr<portlink::ISerial> serial_;
};

}  // namespace velmora
