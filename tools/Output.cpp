/*
 * Writes results to standard output and notices to standard error, one flushed line at a time.
 * printResult() picks between the JSON and text writers, and both end in writeLine(), whose false
 * return tells the caller that the output failed.
 */
#include <tools/Output.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace velmora::uwbctl {

bool writeLine(std::string const& line) {
    std::string const whole = line + '\n';
    if (std::fwrite(whole.data(), 1, whole.size(), stdout) != whole.size()) {
        return false;
    }
    // fwrite may only fill the buffer, so a closed pipe can first show up here.
    return std::fflush(stdout) == 0;
}

bool writeJson(nlohmann::ordered_json const& value) {
    // Texts come from the device; bytes that are not UTF-8 are replaced rather than refused.
    return writeLine(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

bool printResult(bool json, std::string const& text, nlohmann::ordered_json const& data) {
    return json ? writeJson(data) : writeLine(text);
}

std::optional<ListenFormat> parseListenFormat(std::string const& text) {
    if (text == "text") {
        return ListenFormat::Text;
    }
    if (text == "csv") {
        return ListenFormat::Csv;
    }
    if (text == "json") {
        return ListenFormat::Json;
    }
    return std::nullopt;
}

void notice(std::string const& text) {
    std::string const line = "uwbctl: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace velmora::uwbctl
