/*
 * Turns one tracker frame into a JSON object, a CSV row with its heading, or a line for people to
 * read. The JSON form is appended piece by piece to a JsonText whose room is worked out first,
 * with one helper writing each anchor group. The CSV heading and row come from separate functions
 * that must agree on the column order, so a caller has to use the same AnchorValues choice for
 * both. The text form shows the raw anchor values only.
 */
#include <messages/TrackerFrameMessage.h>

#include <fmt/format.h>

#include <messages/JsonText.h>
#include <messages/NumberText.h>
#include <messages/Vocabulary.h>

namespace velmora::messages {

namespace {

namespace field = tracker_frame;

// Room for everything of a frame besides the device's name, its time and its anchor groups, and
// for one anchor group: the longest numbers included.
constexpr std::size_t kFrameRoom = 200;
constexpr std::size_t kAnchorRoom = 96;
// Counted per anchor group, and only when the two emulator fields are written.
constexpr std::size_t kEmulatorMeaningRoom = 64;

// The label's opening quote and 0x go out before the hex digits and its closing quote comes with
// the start of the values array, so these pieces must be changed together. The emulator fields
// repeat values 1 and 2, which also stay in the array.
void putAnchor(JsonText& out, RtlsDevice::anchor_data_t const& anchor, AnchorValues values) {
    out.text(R"({"number":)").number(static_cast<unsigned>(anchor.number));
    out.text(R"(,"label":"0x)").hex(anchor.label);
    out.text(R"(","values":[)").number(anchor.value_1);
    out.text(",").number(anchor.value_2);
    out.text(",").number(anchor.value_3);
    out.text(",").number(anchor.value_4).text("]");
    if (values == AnchorValues::WithEmulatorMeaning) {
        out.text(R"(,"emulator_distance_mm":)").number(anchor.value_1);
        out.text(R"(,"emulator_quality":)").number(anchor.value_2);
    }
    out.text("}");
}

}  // namespace

std::string trackerFrameJson(TrackerFrameContext const& context,
                             RtlsDevice::tracker_msg_t const& frame) {
    std::string const name = jsonString(context.device);
    std::size_t const anchor_room =
        kAnchorRoom +
        (context.anchor_values == AnchorValues::WithEmulatorMeaning ? kEmulatorMeaningRoom : 0);
    // Two groups with the emulator's meaning ask for 200 + 2 * (96 + 64) = 520 characters, plus
    // the name in its quoted form and the time.
    JsonText out(kFrameRoom + name.size() + context.time.size() +
                 anchor_room * frame.anchors.size());
    out.text(R"({"type":"tracker_frame","version":)").number(kVocabularyVersion);
    out.text(R"(,"device":)").text(name);
    // The time goes between the quotes as it is, unlike the device's name, so it must need no
    // escaping.
    out.text(R"(,"time":")").text(context.time);
    out.text(R"(","first_value":)").number(frame.first_value);
    out.text(R"(,"position_valid":)").boolean(frame.position_valid);
    if (frame.position_valid) {
        out.text(R"(,"x_mm":)").number(frame.position[0]);
        out.text(R"(,"y_mm":)").number(frame.position[1]);
        out.text(R"(,"z_mm":)").number(frame.position[2]);
    }
    out.text(R"(,"anchors":[)");
    bool first = true;
    for (auto const& anchor : frame.anchors) {
        if (!first) {
            out.text(",");
        }
        putAnchor(out, anchor, context.anchor_values);
        first = false;
    }
    out.text("]}");
    return out.take();
}

std::string trackerFrameCsvHeader(AnchorValues anchor_values) {
    std::string header =
        fmt::format("{},{},{},{},{},{},anchors", field::kTime.key, field::kFirstValue.key,
                    field::kPositionValid.key, field::kPosition[0].key, field::kPosition[1].key,
                    field::kPosition[2].key);
    // The heading names all four groups whatever a frame holds; for group 1 it adds a1_number,
    // a1_label, a1_value_1 and so on.
    for (int n = 1; n <= field::kMaxAnchors; ++n) {
        header +=
            fmt::format(",a{0}_{1},a{0}_{2}", n, field::kAnchorNumber.key, field::kAnchorLabel.key);
        for (auto const& value : field::kAnchorValues) {
            header += fmt::format(",a{}_{}", n, value.key);
        }
        if (anchor_values == AnchorValues::WithEmulatorMeaning) {
            header += fmt::format(",a{0}_{1},a{0}_{2}", n, field::kEmulatorDistance.key,
                                  field::kEmulatorQuality.key);
        }
    }
    return header;
}

std::string trackerFrameCsv(TrackerFrameContext const& context,
                            RtlsDevice::tracker_msg_t const& frame) {
    std::string row = fmt::format("{},{},{}", context.time, frame.first_value,
                                  frame.position_valid ? "true" : "false");
    if (frame.position_valid) {
        row += fmt::format(",{},{},{}", frame.position[0], frame.position[1], frame.position[2]);
    } else {
        // Three empty cells keep the later columns in place: a frame with no position and no
        // anchors starts TIME,1234,false,,,,0.
        row += ",,,";
    }
    row += fmt::format(",{}", frame.anchors.size());
    bool const meaning = context.anchor_values == AnchorValues::WithEmulatorMeaning;
    for (std::size_t n = 0; n < static_cast<std::size_t>(field::kMaxAnchors); ++n) {
        if (n < frame.anchors.size()) {
            auto const& a = frame.anchors[n];
            row += fmt::format(",{},{},{},{},{},{}", a.number, labelText(a.label), a.value_1,
                               a.value_2, a.value_3, a.value_4);
            if (meaning) {
                row += fmt::format(",{},{}", a.value_1, a.value_2);
            }
        } else {
            // One comma for each column the group would have filled: six raw, eight with the
            // emulator's pair.
            row += meaning ? ",,,,,,,," : ",,,,,,";
        }
    }
    return row;
}

std::string trackerFrameText(std::string_view time, RtlsDevice::tracker_msg_t const& frame) {
    // The coordinates are printed even for a frame without a valid position; only the suffix tells
    // the two apart.
    std::string line = fmt::format("{} | {} | position {} {} {} mm{}", time, frame.first_value,
                                   frame.position[0], frame.position[1], frame.position[2],
                                   frame.position_valid ? "" : " (not valid)");
    for (auto const& anchor : frame.anchors) {
        line += fmt::format(" | D{} {} {} {} {} {}", anchor.number, labelText(anchor.label),
                            anchor.value_1, anchor.value_2, anchor.value_3, anchor.value_4);
    }
    return line;
}

}  // namespace velmora::messages
