/*
 * Writes one tracking estimate as JSON, a CSV row or a line of text. JSON is appended piece by
 * piece to a presized JsonText, since it is built for each position; the other two go through fmt.
 * Vectors pass through axes() to become x, y, z in that order, which the key arrays must share.
 */
#include <messages/TrackMessage.h>

#include <fmt/format.h>

#include <messages/JsonText.h>
#include <messages/NumberText.h>
#include <messages/Vocabulary.h>

namespace velmora::messages {

namespace {

namespace field = track;

// Room for everything besides the device's name and the time: thirteen numbers of up to 24
// characters with their keys.
constexpr std::size_t kTrackRoom = 480;

std::array<double, 3> axes(tracking::Vec3 const& v) {
    return {v.x, v.y, v.z};
}

// Each member starts with its comma, so something must already stand in the object before this
// call. Keys go in unescaped.
void putAxes(JsonText& out, std::array<Field, 3> const& keys, tracking::Vec3 const& value,
             int decimals) {
    auto const values = axes(value);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        out.text(",\"").text(keys[i].key).text("\":").text(jsonDecimal(values[i], decimals));
    }
}

// The separator also picks the format: a space means text, where a missing number reads "n/a";
// with a comma it stays empty. So (1, NaN, 3) gives "1 n/a 3" or "1,,3".
std::string axesText(tracking::Vec3 const& value, char separator) {
    auto const values = axes(value);
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::string number = decimalText(values[i], field::kMmDecimals);
        if (number.empty() && separator == ' ') {
            number = "n/a";
        }
        text += (i == 0 ? "" : std::string(1, separator)) + number;
    }
    return text;
}

}  // namespace

std::string_view outcomeName(tracking::Outcome outcome) {
    switch (outcome) {
        case tracking::Outcome::Started:
            return "started";
        case tracking::Outcome::Updated:
            return "updated";
        case tracking::Outcome::Rejected:
            return "rejected";
        case tracking::Outcome::Reacquired:
            return "reacquired";
    }
    // Reached only by a value outside the enum.
    return "updated";
}

std::string trackJson(TrackContext const& context, tracking::Estimate const& estimate) {
    // Escaped first, so that the room reserved below counts the name's final length, quotes
    // included.
    std::string const name = jsonString(context.device);
    JsonText out(kTrackRoom + name.size() + context.time.size());
    out.text(R"({"type":"track","version":)").number(kVocabularyVersion);
    out.text(R"(,"device":)").text(name);
    // The quote opened here is closed by the next literal, and the outcome's likewise, so these
    // lines can't be moved or dropped singly.
    out.text(R"(,"time":")").text(context.time);
    out.text(R"(","first_value":)").number(estimate.seq);
    out.text(R"(,"outcome":")").text(outcomeName(estimate.outcome));
    out.text(R"(","outlier":)").boolean(estimate.outlier());
    putAxes(out, field::kPositionMm, estimate.position_mm, field::kMmDecimals);
    putAxes(out, field::kPositionM, tracking::metres(estimate.position_mm), field::kMetreDecimals);
    putAxes(out, field::kVelocity, estimate.velocity_mm_s, field::kMmDecimals);
    putAxes(out, field::kPositionSd, estimate.position_sd_mm, field::kMmDecimals);
    out.text("}");
    return out.take();
}

std::string trackCsvHeader() {
    std::string header = fmt::format("{},{},{},{}", field::kTime.key, field::kFirstValue.key,
                                     field::kOutcome.key, field::kOutlier.key);
    // Four leading columns plus three vectors of three make 13. trackCsv must write the vectors in
    // this same order; the position in metres is in the JSON only.
    for (auto const* keys : {&field::kPositionMm, &field::kVelocity, &field::kPositionSd}) {
        for (auto const& key : *keys) {
            header += fmt::format(",{}", key.key);
        }
    }
    return header;
}

std::string trackCsv(std::string_view time, tracking::Estimate const& estimate) {
    return fmt::format("{},{},{},{},{},{},{}", time, estimate.seq, outcomeName(estimate.outcome),
                       estimate.outlier() ? "true" : "false", axesText(estimate.position_mm, ','),
                       axesText(estimate.velocity_mm_s, ','),
                       axesText(estimate.position_sd_mm, ','));
}

// The outlier flag is left out here; the outcome's name closes the line.
std::string trackText(std::string_view time, tracking::Estimate const& estimate) {
    return fmt::format("{} | {} | track {} mm | velocity {} mm/s | sd {} mm | {}", time,
                       estimate.seq, axesText(estimate.position_mm, ' '),
                       axesText(estimate.velocity_mm_s, ' '),
                       axesText(estimate.position_sd_mm, ' '), outcomeName(estimate.outcome));
}

}  // namespace velmora::messages
