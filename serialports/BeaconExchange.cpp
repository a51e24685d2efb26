#include "serialports/BeaconExchange.h"

#include <optional>

namespace velmora {

namespace {

constexpr unsigned char kInfoLead = 0x01;
constexpr unsigned long kInfoLineLimit = 120;
// Report bytes skipped at most while waiting for the 0x01 byte (several reports at 500 per second).
constexpr int kMaxSkippedBytes = 1024;

// Reads up to and including the 0x01 byte; false when the port fell silent first.
bool skipToInfoLead(portlink::ISerial& port) {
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

bool sendBeaconSetting(portlink::ISerial& port, std::function<bool()> const& setting) {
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

std::string requestBeaconInformation(portlink::ISerial& port, TandryMasterBeacon const& beacon) {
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
