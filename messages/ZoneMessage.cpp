/*
 * Builds the JSON messages for a tag's zones: the state with its list of zones, and a single
 * crossing. Both start from one shared opening that leaves the object unclosed, so each caller
 * adds its own fields and the final brace. Names are quoted first, because their quoted length
 * goes into the room asked for.
 */
#include <messages/ZoneMessage.h>

#include <messages/JsonText.h>
#include <messages/Vocabulary.h>

namespace velmora::messages {

namespace {

// Room for everything besides the device's name, the time and the zones' names.
constexpr std::size_t kZoneRoom = 160;
// Added for each zone to cover its separating comma, with some to spare.
constexpr std::size_t kZoneNameRoom = 4;

JsonText startZoneMessage(std::string_view type, ZoneContext const& context,
                          std::string const& name, std::size_t more) {
    JsonText out(kZoneRoom + name.size() + context.time.size() + more);
    out.text(R"({"type":")").text(type).text(R"(","version":)").number(kVocabularyVersion);
    out.text(R"(,"device":)").text(name);
    out.text(R"(,"time":")").text(context.time).text("\"");
    return out;
}

}  // namespace

std::string zoneStateJson(ZoneContext const& context, int64_t first_value,
                          std::optional<std::vector<std::string>> const& zones) {
    std::string const name = jsonString(context.device);
    std::vector<std::string> quoted;
    std::size_t room = 0;
    if (zones) {
        for (auto const& zone : *zones) {
            quoted.push_back(jsonString(zone));
            room += quoted.back().size() + kZoneNameRoom;
        }
    }
    JsonText out = startZoneMessage(kZoneStateType, context, name, room);
    // No list means unknown and closes the message here, while an empty list is a known state and
    // gives "zones":[].
    if (!zones) {
        out.text(R"(,"state":"unknown"})");
        return out.take();
    }
    out.text(R"(,"first_value":)").number(first_value);
    out.text(R"(,"state":"known","zones":[)");
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        out.text(i == 0 ? "" : ",").text(quoted[i]);
    }
    out.text("]}");
    return out.take();
}

std::string_view zoneEventName(tracking::ZoneEvent::Kind kind) {
    return kind == tracking::ZoneEvent::Kind::Enter ? "enter" : "leave";
}

std::string zoneEventJson(ZoneContext const& context, tracking::ZoneEvent const& event) {
    std::string const name = jsonString(context.device);
    std::string const zone = jsonString(event.zone);
    JsonText out = startZoneMessage(kZoneEventType, context, name, zone.size());
    // The event's own sequence number is written as first_value, the name zone states use for it
    // too.
    out.text(R"(,"first_value":)").number(event.seq);
    out.text(R"(,"zone":)").text(zone);
    out.text(R"(,"event":")").text(zoneEventName(event.kind)).text("\"}");
    return out.take();
}

}  // namespace velmora::messages
