#include <tandry/TandryMasterBeacon.h>

#include <array>
#include <cstring>
#include <utility>

#include <tandry/detail/BeaconFrames.h>

namespace velmora {

namespace {

template <std::size_t N>
constexpr bool sameBytes(uint8_t const (&fixed)[N], std::array<uint8_t, N> const& built) {
    for (std::size_t i = 0; i < N; ++i) {
        if (fixed[i] != built[i]) {
            return false;
        }
    }
    return true;
}

// The fixed frames of the public header are the builders' results.
static_assert(sameBytes(TandryMasterBeacon::CMD_TEST,
                        tandry::buildCommand<1>(tandry::BeaconCommandCode::Test, {0x00})));
static_assert(sameBytes(TandryMasterBeacon::CMD_SPAN_AUTOCALIBRATE, tandry::buildSpanCommand(0)));
static_assert(sameBytes(TandryMasterBeacon::CMD_PRINTOUT_TEXT,
                        tandry::buildCommand<1>(tandry::BeaconCommandCode::Printout, {0x01})));
static_assert(sameBytes(TandryMasterBeacon::CMD_PRINTOUT_BINARY,
                        tandry::buildCommand<1>(tandry::BeaconCommandCode::Printout, {0x02})));

// pi/180 rounded once, to the nearest float (0.0174532924).
constexpr float kDegreesToRadians = static_cast<float>(3.14159265358979323846 / 180.0);

}  // namespace

TandryMasterBeacon::TandryMasterBeacon(std::shared_ptr<portlink::ISerial> serial)
    : logger_("TandryMasterBeacon"),
      serial_(std::move(serial)),
      mm_to_m_(0.001f),
      deg_to_rad_(kDegreesToRadians),
      binary_mode_(true),
      frame_buffer_{} {}

bool TandryMasterBeacon::writeCommand(uint8_t const* data, size_t length) const {
    if (serial_->write(data, length) != length) {
        logger_->error("Timeout or error while writing to serial!");
        return false;
    }
    return true;
}

bool TandryMasterBeacon::readACK(uint8_t const* command) const {
    uint8_t ack[tandry::kAckLength] = {};
    auto const received = serial_->read(ack, sizeof ack);
    if (tandry::acknowledges(command, ack, received)) {
        return true;
    }
    logger_->error("ACK error. Received: 0x{0:x}, 0x{1:x}, 0x{2:x}, 0x{3:x}", ack[0], ack[1],
                   ack[2], ack[3]);
    return false;
}

bool TandryMasterBeacon::sendCommand(uint8_t const* data, size_t length) const {
    if (!writeCommand(data, length)) {
        return false;
    }
    return readACK(data);
}

std::string TandryMasterBeacon::retrieveDeviceData() const {
    if (!writeCommand(CMD_TEST, sizeof CMD_TEST)) {
        logger_->error("Failed to retrieve device information!");
        return {};
    }
    // The beacon puts one byte before its information line; it carries nothing we use.
    uint8_t lead = 0;
    serial_->read(&lead, 1);
    return serial_->readline(tandry::kInfoLineLimit, tandry::kLineEnd);
}

bool TandryMasterBeacon::printoutModeText() {
    if (!sendCommand(CMD_PRINTOUT_TEXT, sizeof CMD_PRINTOUT_TEXT)) {
        logger_->error("Failed to set output mode: Text!");
        return false;
    }
    binary_mode_ = false;
    restartFrameSearch();
    logger_->info("Output mode: Text");
    return true;
}

bool TandryMasterBeacon::printoutModeBin() {
    if (!sendCommand(CMD_PRINTOUT_BINARY, sizeof CMD_PRINTOUT_BINARY)) {
        logger_->error("Failed to set output mode: Binary!");
        return false;
    }
    binary_mode_ = true;
    restartFrameSearch();
    logger_->info("Output mode: Binary");
    return true;
}

bool TandryMasterBeacon::spanAutoCalibrate() const {
    if (!sendCommand(CMD_SPAN_AUTOCALIBRATE, sizeof CMD_SPAN_AUTOCALIBRATE)) {
        logger_->error("Failed to initialize span autocalibration!");
        return false;
    }
    logger_->info("Span autocalibration executed");
    return true;
}

bool TandryMasterBeacon::setBeaconsSpan(uint16_t span) const {
    auto const command = tandry::buildSpanCommand(span);
    if (!sendCommand(command.data(), command.size())) {
        logger_->error("Failed to set beacons span!");
        return false;
    }
    logger_->info("Beacons span: {}", span);
    return true;
}

bool TandryMasterBeacon::setRS485_Parameters(uint32_t baudrate, rs485_parity parity) const {
    auto const command =
        tandry::buildRs485LineCommand(baudrate, static_cast<uint8_t>(static_cast<int>(parity)));
    if (!sendCommand(command.data(), command.size())) {
        logger_->error("Failed to set RS485 parameters!");
        return false;
    }
    logger_->info("RS485 parameters set");
    return true;
}

bool TandryMasterBeacon::setRS485_SlaveId(uint8_t slave_id) const {
    auto const command =
        tandry::buildParameterCommand(tandry::ParameterItem::Rs485SlaveId, slave_id);
    if (!sendCommand(command.data(), command.size())) {
        logger_->error("Failed to set RS485 slave id!");
        return false;
    }
    logger_->info("RS485 slave id set");
    return true;
}

bool TandryMasterBeacon::swapBeacons(bool swap) const {
    auto const command = tandry::buildSwapCommand(swap);
    if (!sendCommand(command.data(), command.size())) {
        logger_->error("Failed to swap beacons!");
        return false;
    }
    logger_->info("Beacons swapped: {}", swap ? 1 : 0);
    return true;
}

bool TandryMasterBeacon::setEMAWindow(uint8_t window) const {
    auto const command = tandry::buildParameterCommand(tandry::ParameterItem::EmaWindow, window);
    if (!sendCommand(command.data(), command.size())) {
        logger_->error("Failed to set EMA window!");
        return false;
    }
    logger_->info("EMA window: {}", window);
    return true;
}

bool TandryMasterBeacon::process(PolarPoint2D& point) {
    return binary_mode_ ? processFrameBinary(point) : processFrameText(point);
}

bool TandryMasterBeacon::processFrameBinary(PolarPoint2D& point) {
    // The front of the buffer may already hold the start of a frame found after a failed one;
    // only the bytes that frame still lacks are read.
    auto const received =
        serial_->read(frame_buffer_ + frame_fill_, sizeof frame_buffer_ - frame_fill_);
    if (received == 0) {
        return false;  // a silent beacon: the port's time-out ran out
    }
    std::size_t const held = frame_fill_ + received;
    switch (tandry::checkPositionFrame(frame_buffer_, held)) {
        case tandry::FrameCheck::Incorrect:
            if (!realigning_) {  // in step, so nothing was held before this read
                logger_->error("Incorrect frame! Bytes read: {0}, header: 0x{1:x}, 0x{2:x}",
                               received, frame_buffer_[0], frame_buffer_[1]);
            }
            realignFrames(held, true);
            return false;
        case tandry::FrameCheck::BadCrc:
            if (!realigning_) {
                logger_->error("CRC incorrect!");
            }
            realignFrames(held, false);
            return false;
        case tandry::FrameCheck::Valid:
            break;
    }
    if (realigning_ && bytes_skipped_ > 0) {
        logger_->warn("Binary frames realigned, bytes skipped: {}", bytes_skipped_);
    }
    restartFrameSearch();
    point.distance = static_cast<float>(tandry::frameDistanceMm(frame_buffer_)) * mm_to_m_;
    point.angle = static_cast<float>(tandry::frameAngleDegrees(frame_buffer_)) * deg_to_rad_;
    return true;
}

void TandryMasterBeacon::realignFrames(std::size_t held, bool step_lost) {
    // A whole frame with its header that fails only its CRC is taken as a damaged frame in step:
    // its last byte is its CRC, so a lone 46 there is no frame start. After a wrong header or a
    // short read it may be one. The first byte of a whole frame that failed never is.
    std::size_t const from = held < sizeof frame_buffer_ ? 0 : 1;
    std::size_t const start = tandry::findFrameStart(frame_buffer_, held, from, step_lost);
    std::memmove(frame_buffer_, frame_buffer_ + start, held - start);
    frame_fill_ = held - start;
    bytes_skipped_ += start;
    skipped_total_ += start;
    realigning_ = realigning_ || step_lost || frame_fill_ > 0;
}

void TandryMasterBeacon::restartFrameSearch() {
    frame_fill_ = 0;
    bytes_skipped_ = 0;
    realigning_ = false;
}

bool TandryMasterBeacon::processFrameText(PolarPoint2D& point) const {
    std::string const line = serial_->readline(tandry::kPositionLineLimit, tandry::kLineEnd);
    // Both fields are converted before the point is touched, so a conversion that throws leaves
    // the caller's previous position whole.
    auto const position = tandry::parsePositionLine(line);
    if (!position) {
        return false;
    }
    point.distance = position->distance_mm * mm_to_m_;
    point.angle = position->angle_degrees * deg_to_rad_;
    return true;
}

}  // namespace velmora
