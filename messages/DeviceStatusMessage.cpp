/*
 * Formats a device's status and the service's own status as JSON objects stamped with the
 * vocabulary version, the device's state going through stateName.
 */
#include <messages/DeviceStatusMessage.h>

#include <fmt/format.h>
#include <portlink/UtcTime.h>

#include <messages/JsonText.h>
#include <messages/Vocabulary.h>

namespace velmora::messages {

// Lost leaves the switch for the final return, which also answers for a value outside the enum.
// With no default label, compilers can warn when a new state is not handled here.
std::string_view stateName(DeviceState state) {
    switch (state) {
        case DeviceState::Online:
            return "online";
        case DeviceState::Offline:
            return "offline";
        case DeviceState::Lost:
            break;
    }
    return "lost";
}

std::string deviceStatusJson(std::string_view device, DeviceStatus const& status) {
    return fmt::format(
        R"({{"type":"device_status","version":{},"device":{},"state":"{}","frames":{},)"
        R"("invalid":{},"reconnects":{},"published":{},"dropped":{},"skipped":{},"since":"{}"}})",
        kVocabularyVersion, jsonString(device), stateName(status.state), status.frames,
        status.invalid, status.reconnects, status.published, status.dropped, status.skipped,
        portlink::utcTimestamp(status.since));
}

std::string serviceStatusJson(bool online) {
    return fmt::format(R"({{"type":"service_status","version":{},"state":"{}"}})",
                       kVocabularyVersion, online ? "online" : "offline");
}

}  // namespace velmora::messages
