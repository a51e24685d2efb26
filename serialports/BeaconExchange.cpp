#include "serialports/BeaconExchange.h"

#include <optional>

#include <crc/crc8.h>

namespace velmora {

namespace {

constexpr unsigned char kInfoLead = 0x01;
constexpr unsigned long kInfoLineLimit = 120;
// Bytes skipped at most while waiting for the 0x01 byte or an answer (reports at 500 per second).
constexpr int kMaxSkippedBytes = 1024;
constexpr unsigned char kReportStart[] = {'F', 'M'};
constexpr unsigned long kBinaryReportRest = 4;  // after "FM"
constexpr unsigned long kTextReportLimit = 20;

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
        buffer[got++] = byte;
    }
    return got;
}

bool sendBeaconSetting(BeaconAnswerPort& port, std::function<bool()> const& setting) {
    BeaconAnswerPort::Exchange const exchange(port);
    for (int attempt = 0; attempt < kBeaconExchangeTries; ++attempt) {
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

std::string requestBeaconInformation(BeaconAnswerPort& port, TandryMasterBeacon const& beacon) {
    BeaconAnswerPort::Exchange const exchange(port);
    for (int attempt = 0; attempt < kBeaconExchangeTries; ++attempt) {
        port.flushInput();
        if (!beacon.writeCommand(TandryMasterBeacon::CMD_TEST,
                                 sizeof TandryMasterBeacon::CMD_TEST) ||
            !skipToInfoLead(port)) {
            continue;
        }
        std::string const text = informationText(port.readline(kInfoLineLimit, '\n'));
        if (!text.empty()) {
            return text;
        }
    }
    return {};
}

}  // namespace velmora
