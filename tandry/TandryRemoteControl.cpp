/*
 * Drives the remote over a shared serial port with three-byte command frames that are built, CRC
 * included, at compile time. A setting change picks one of these frames and hands it to
 * writeCommandCheckACK, which writes it and lets readACK judge the answer; success is logged only
 * after that. The settings query does its own write and read, because its answer is three bytes of
 * data and not six zeros.
 */
#include <tandry/TandryRemoteControl.h>

#include <utility>

#include <tandry/detail/RemoteFrames.h>

namespace velmora {

namespace {

constexpr auto kBuzzerOn = tandry::buildRemoteCommand(tandry::RemoteCommandCode::Buzzer, 0x01);
constexpr auto kBuzzerOff = tandry::buildRemoteCommand(tandry::RemoteCommandCode::Buzzer, 0x00);
constexpr auto kButtonHold =
    tandry::buildRemoteCommand(tandry::RemoteCommandCode::ButtonMode, TandryRemoteControl::HOLD);
constexpr auto kButtonToggle =
    tandry::buildRemoteCommand(tandry::RemoteCommandCode::ButtonMode, TandryRemoteControl::TOGGLE);
constexpr auto kReadSettings =
    tandry::buildRemoteCommand(tandry::RemoteCommandCode::ReadSettings, 0x00);

}  // namespace

TandryRemoteControl::TandryRemoteControl(std::shared_ptr<portlink::ISerial> serial)
    : logger_("TandryRemoteControl"), serial_(std::move(serial)) {}

bool TandryRemoteControl::readACK() const {
    uint8_t ack[tandry::kRemoteAckLength] = {};
    // The buffer starts as zeros, which is also what a good acknowledgement holds, so the byte
    // count has to tell silence from success: with 4 zero bytes received the check gives Short,
    // although all six bytes in the buffer are zero.
    auto const received = serial_->read(ack, sizeof ack);
    switch (tandry::checkRemoteAck(ack, received)) {
        case tandry::RemoteAckCheck::Short:
            logger_->error("ACK Error: Not enough bytes read!");
            return false;
        case tandry::RemoteAckCheck::Nack:
            logger_->error("ACK Error: NACK!");
            return false;
        case tandry::RemoteAckCheck::Valid:
            break;
    }
    return true;
}

bool TandryRemoteControl::writeCommandCheckACK(uint8_t const* data, size_t length) const {
    if (serial_->write(data, length) != length) {
        logger_->error("Timeout or error while writing to serial!");
        return false;
    }
    return readACK();
}

bool TandryRemoteControl::setBuzzer(bool on) const {
    auto const& command = on ? kBuzzerOn : kBuzzerOff;
    if (!writeCommandCheckACK(command.data(), command.size())) {
        return false;
    }
    logger_->info("Buzzer {}", on ? "activated" : "deactivated");
    return true;
}

bool TandryRemoteControl::setButtonMode(button_mode mode) const {
    // This must come before the frame is chosen, since the choice below takes whatever is not HOLD
    // as TOGGLE: a value of 2 would otherwise switch the remote to toggle.
    if (mode != HOLD && mode != TOGGLE) {
        logger_->error("Unsupported remote control button mode!");
        return false;
    }
    auto const& command = mode == HOLD ? kButtonHold : kButtonToggle;
    if (!writeCommandCheckACK(command.data(), command.size())) {
        return false;
    }
    logger_->info("Button mode changed to {}", mode == HOLD ? "hold" : "toggle");
    return true;
}

bool TandryRemoteControl::retrieveRemoteParameters(button_mode& mode, bool& buzzer) const {
    if (serial_->write(kReadSettings.data(), kReadSettings.size()) != kReadSettings.size()) {
        logger_->error("Timeout or error while writing to serial!");
        return false;
    }
    uint8_t reply[tandry::kSettingsReplyLength] = {};
    auto const received = serial_->read(reply, sizeof reply);
    // A reply of 40 11 with a matching CRC gives mode 1 (TOGGLE) and buzzer on; 40 00 gives HOLD
    // and buzzer off.
    auto const settings = tandry::parseSettingsReply(reply, received);
    if (!settings) {
        return false;
    }
    // Modes other than hold and toggle are passed on as the remote sent them.
    mode = static_cast<button_mode>(settings->button_mode);
    buzzer = settings->buzzer;
    return true;
}

}  // namespace velmora
