#include <devices/BeaconExchange.h>

#include <cstring>
#include <optional>

#include <crc/crc8.h>

namespace velmora::devices {

namespace {

constexpr unsigned char kAckLead = 0x00;
constexpr unsigned long kAckLength = 4;
constexpr unsigned char kInfoLead = 0x01;
constexpr unsigned long kInfoLineLimit = 120;
// Bytes skipped at most while waiting for the 0x01 byte or an answer (reports at 500 per second).
constexpr int kMaxSkippedBytes = 1024;
constexpr unsigned char kReportStart[] = {'F', 'M'};
constexpr unsigned long kBinaryReportRest = 4;  // after "FM"
constexpr unsigned long kTextReportLimit = 20;

// 00, code, 00, CRC-8 of the three: the form of every acknowledgement (the driver checks that it
// is the one its command expects).
bool isAcknowledgement(unsigned char const* bytes) {
    return bytes[0] == kAckLead && bytes[2] == 0x00 && crc::crc8(bytes, 3) == bytes[3];
}

// Reads up to and including the 0x01 byte; false when the port fell silent first.
bool skipToInfoLead(BeaconAnswerPort& port) {
    for (int skipped = 0; skipped <= kMaxSkippedBytes; ++skipped) {
        unsigned char byte = 0;
        if (port.read(&byte, 1) == 0) {
            return false;
        }
        if (byte == kInfoLead) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool BeaconAnswerPort::skipReport() {
    unsigned char second = 0;
    if (port_->read(&second, 1) == 0) {
        return false;
    }
    if (second != kReportStart[1]) {
        return true;  // a stray byte, not a report
    }
    // A binary frame is "FM", four bytes, the last the CRC-8 of the five before it; anything else
    // after "FM" is a text line, read to its end.
    unsigned char frame[2 + kBinaryReportRest] = {kReportStart[0], kReportStart[1]};
    if (port_->read(frame + 2, kBinaryReportRest) != kBinaryReportRest) {
        return false;
    }
    if (crc::crc8(frame, sizeof frame - 1) == frame[sizeof frame - 1]) {
        return true;
    }
    for (unsigned char const byte : frame) {
        if (byte == '\n') {
            return true;
        }
    }
    port_->readline(kTextReportLimit, '\n');
    return true;
}

unsigned long BeaconAnswerPort::read(unsigned char* buffer, unsigned long length) {
    if (!exchange_) {
        return port_->read(buffer, length);
    }
    if (length >= kAckLength) {
        return readAcknowledgement(buffer);
    }
    unsigned long got = 0;
    for (int skipped = 0; got < length && skipped <= kMaxSkippedBytes;) {
        unsigned char byte = 0;
        if (port_->read(&byte, 1) == 0) {
            break;
        }
        if (got == 0 && byte == kReportStart[0]) {
            if (!skipReport()) {
                break;
            }
            skipped += 6;
            continue;
        }
        if (got == 0 && byte != kAckLead && byte != kInfoLead) {
            ++skipped;  // the rest of a report that was under way when the input was emptied
            continue;
        }
        buffer[got++] = byte;
    }
    return got;
}

unsigned long BeaconAnswerPort::readAcknowledgement(unsigned char* buffer) {
    // The last bytes read, the oldest first; an acknowledgement once they have its form.
    unsigned char window[kAckLength] = {};
    unsigned long held = 0;
    for (int skipped = 0; skipped <= kMaxSkippedBytes; ++skipped) {
        unsigned char byte = 0;
        if (port_->read(&byte, 1) == 0) {
            break;
        }
        if (held == 0 && byte == kReportStart[0]) {
            if (!skipReport()) {
                break;
            }
            skipped += 5;
            continue;
        }
        if (held == kAckLength) {
            std::memmove(window, window + 1, kAckLength - 1);
            --held;
        }
        window[held++] = byte;
        if (held == kAckLength && isAcknowledgement(window)) {
            break;
        }
    }
    // Without an acknowledgement the driver gets the last bytes that came, for its message.
    std::memcpy(buffer, window, held);
    return held;
}

bool sendBeaconSetting(BeaconAnswerPort& port, std::function<bool()> const& setting,
                       GiveUp const& give_up) {
    BeaconAnswerPort::Exchange const exchange(port);
    for (int attempt = 0; attempt < kBeaconExchangeTries && !(give_up && give_up()); ++attempt) {
        port.flushInput();
        if (setting()) {
            return true;
        }
    }
    return false;
}

std::string informationText(std::string const& line) {
    std::string text = line.substr(line.find_last_of(static_cast<char>(kInfoLead)) + 1);
    if (!text.empty() && text.back() == '\r') {
        text.pop_back();
    }
    for (char const c : text) {
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
            return {};
        }
    }
    return text;
}

std::string requestBeaconInformation(BeaconAnswerPort& port, TandryMasterBeacon const& beacon,
                                     GiveUp const& give_up) {
    BeaconAnswerPort::Exchange const exchange(port);
    for (int attempt = 0; attempt < kBeaconExchangeTries && !(give_up && give_up()); ++attempt) {
        port.flushInput();
        if (!beacon.writeCommand(TandryMasterBeacon::CMD_TEST,
                                 sizeof TandryMasterBeacon::CMD_TEST) ||
            !skipToInfoLead(port)) {
            continue;
        }
        std::string text = informationText(port.readline(kInfoLineLimit, '\n'));
        if (!text.empty()) {
            return text;
        }
    }
    return {};
}

}  // namespace velmora::devices
