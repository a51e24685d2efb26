// Reading a capture line by line: each line is checked as it comes, and the first fault is
// returned with its line.

#include <portlink/Capture.h>

#include <string>

#include <portlink/CaptureReader.h>
#include <portlink/capture/detail/CaptureLineParser.h>
#include <portlink/capture/detail/CaptureSyntax.h>

namespace velmora::portlink {

namespace {

using detail::isPrintable;
using detail::kMagic;

// Takes both cases, though hexBytes writes capitals. -1 marks any other character, so callers must
// test the sign before they combine digits.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool isDigits(std::string_view text) {
    // Empty text is no number, which lets parseUnsigned and the fraction check in isUtcTimestamp
    // rely on at least one digit.
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Decimal digits into `value`; false on anything else or an overflow.
bool parseUnsigned(std::string_view text, uint64_t& value) {
    // UINT64_MAX has 20 digits, so longer text is refused outright, leading zeros included.
    if (!isDigits(text) || text.size() > 20) {
        return false;
    }
    value = 0;
    for (char c : text) {
        auto const digit = static_cast<uint64_t>(c - '0');
        // Tested before the multiplication, which would wrap silently. With 1844674407370955161
        // read so far, a next digit 5 gives exactly UINT64_MAX and passes; for 6 the limit drops
        // to 1844674407370955160 and the text is refused.
        if (value > (UINT64_MAX - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    return true;
}

// 2026-12-15T09:41:02Z with an optional fraction of up to nine digits.
bool isUtcTimestamp(std::string_view text) {
    // Each 'd' stands for a digit and other characters for themselves. This checks the shape
    // alone, not the ranges of months or hours.
    constexpr std::string_view kPattern = "dddd-dd-ddTdd:dd:dd";
    if (text.size() < kPattern.size() + 1 || text.back() != 'Z') {
        return false;
    }
    for (std::size_t i = 0; i < kPattern.size(); ++i) {
        bool const ok =
            kPattern[i] == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == kPattern[i];
        if (!ok) {
            return false;
        }
    }
    // What stands between the seconds and the Z: nothing, or a point with one to nine digits,
    // hence a size of 2 to 10. For ".512034" it is 7.
    std::string_view rest = text.substr(kPattern.size(), text.size() - kPattern.size() - 1);
    if (rest.empty()) {
        return true;
    }
    return rest.size() >= 2 && rest.size() <= 10 && rest[0] == '.' && isDigits(rest.substr(1));
}

bool isDeviceName(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        bool const ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::string parseText(std::string_view text, CaptureBytes& bytes) {
    // The caller has seen the opening quote. A lone quote would pass as its own closing one, so
    // the size is tested too.
    if (text.size() < 2 || text.back() != '"') {
        return "truncated record: the text has no closing quote";
    }
    std::string_view const body = text.substr(1, text.size() - 2);
    for (std::size_t i = 0; i < body.size(); ++i) {
        auto const c = static_cast<uint8_t>(body[i]);
        // An escaped quote is consumed together with its backslash further down, so a quote met
        // here is a bare one.
        if (c == '"') {
            return "a quote inside the text must be written \\\"";
        }
        if (!isPrintable(c)) {
            return "a byte that is not printable ASCII inside the text (write it as \\xHH)";
        }
        if (c != '\\') {
            bytes.push_back(c);
            continue;
        }
        if (i + 1 >= body.size()) {
            return "the text ends in the middle of an escape";
        }
        // Steps onto the escape letter; the loop's own increment then moves past it.
        char const e = body[++i];
        switch (e) {
            case '\\':
            case '"':
                bytes.push_back(static_cast<uint8_t>(e));
                break;
            case 'n':
                bytes.push_back('\n');
                break;
            case 'r':
                bytes.push_back('\r');
                break;
            case 't':
                bytes.push_back('\t');
                break;
            case 'x': {
                // Here i is at the x, and both digits are bounds-checked before they are read.
                // \x1B gives 1 * 16 + 11 = 27, and i += 2 leaves i on the last digit for the loop
                // to step over.
                int const high = i + 1 < body.size() ? hexValue(body[i + 1]) : -1;
                int const low = i + 2 < body.size() ? hexValue(body[i + 2]) : -1;
                if (high < 0 || low < 0) {
                    return "bad escape: \\x needs two hexadecimal digits";
                }
                bytes.push_back(static_cast<uint8_t>(high * 16 + low));
                i += 2;
                break;
            }
            default:
                return std::string("bad escape '\\") + e + "'";
        }
    }
    // A pair of quotes with nothing between them is refused, since an H or D record must carry at
    // least one byte.
    if (bytes.empty()) {
        return "truncated record: no bytes";
    }
    return {};
}

std::string parseHex(std::string_view text, CaptureBytes& bytes) {
    std::size_t pos = 0;
    // The comparison includes the end on purpose: after a trailing space, as in "41 ", pos equals
    // the size and the empty word found there is reported instead of being dropped. Two spaces in
    // a row also give an empty word. "4F 4B" gives the bytes 79 and 75.
    while (pos <= text.size()) {
        std::size_t const end = text.find(' ', pos);
        std::size_t const stop = end == std::string_view::npos ? text.size() : end;
        std::string_view const word = text.substr(pos, stop - pos);
        if (word.size() != 2 || hexValue(word[0]) < 0 || hexValue(word[1]) < 0) {
            if (word.empty()) {
                return "bad hex: bytes are two hexadecimal digits separated by one space";
            }
            return "bad hex byte '" + std::string(word) + "'";
        }
        bytes.push_back(static_cast<uint8_t>(hexValue(word[0]) * 16 + hexValue(word[1])));
        if (end == std::string_view::npos) {
            break;
        }
        pos = end + 1;
    }
    return {};
}

bool isKind(char c) {
    return c == 'H' || c == 'D' || c == 'O' || c == 'C' || c == 'F';
}

// One record line (without its line feed); an error text, empty when sound.
std::string parseRecord(std::string_view text, CaptureRecord& record) {
    std::size_t const space = text.find(' ');
    if (space == std::string_view::npos) {
        return "truncated record: a time with nothing after it";
    }
    if (!parseUnsigned(text.substr(0, space), record.time_us)) {
        return "bad time '" + std::string(text.substr(0, space)) + "' (microseconds)";
    }
    std::string_view const rest = text.substr(space + 1);
    // The kind is a single letter, so a second character must be the space before the payload;
    // "Hx" is refused as a kind.
    if (rest.empty() || !isKind(rest[0]) || (rest.size() > 1 && rest[1] != ' ')) {
        return "bad record kind '" + std::string(rest.substr(0, rest.find(' '))) +
               "' (H, D, O, C or F)";
    }
    // The cast needs isKind's check before it, which limits the letter to the kinds this format
    // knows.
    record.kind = static_cast<CaptureKind>(rest[0]);
    bool const has_bytes =
        record.kind == CaptureKind::HostSent || record.kind == CaptureKind::DeviceSent;
    if (!has_bytes) {
        // Even a trailing space after the letter counts as a payload here.
        if (rest.size() > 1) {
            return std::string("a ") + rest[0] + " record carries no bytes";
        }
        return {};
    }
    // Catches both "H" and "H " so that payload[0] below exists.
    if (rest.size() <= 2) {
        return "truncated record: no bytes";
    }
    std::string_view const payload = rest.substr(2);
    return payload[0] == '"' ? parseText(payload, record.bytes) : parseHex(payload, record.bytes);
}

std::string checkMagic(std::string_view line) {
    std::string const expected = std::string(kMagic) + std::to_string(kCaptureFormatVersion);
    if (line == expected) {
        return {};
    }
    // A matching prefix with another version gets its own message, so the user can tell an
    // unsupported capture from a file of another kind.
    if (line.substr(0, kMagic.size()) == kMagic) {
        return "format version '" + std::string(line.substr(kMagic.size())) +
               "' is not supported (this program reads version " +
               std::to_string(kCaptureFormatVersion) + ")";
    }
    return "not a capture file: the first line must be '" + expected + "'";
}

std::string knownDeviceNames() {
    std::string names;
    for (std::size_t i = 0; i < kCaptureDeviceNames.size(); ++i) {
        if (i > 0) {
            // Joins three names as "a, b or c".
            names += i + 1 == kCaptureDeviceNames.size() ? " or " : ", ";
        }
        names += kCaptureDeviceNames[i];
    }
    return names;
}

bool isKnownDevice(std::string_view name) {
    for (auto const known : kCaptureDeviceNames) {
        if (known == name) {
            return true;
        }
    }
    return false;
}

// Called when at least one of the two lines is missing; when both are, the line settings are named
// first.
std::string missingHeaderLine(bool has_line) {
    return std::string("the header has no '") + (has_line ? "start" : "line") + ":' line";
}

}  // namespace

namespace detail {

CaptureLineParser::Step CaptureLineParser::fail(std::string message) {
    // The failure sticks: take() answers Fault without looking at further lines, and finish()
    // returns this first fault, until restartRecordsAt() clears it.
    failed_ = true;
    fault_ = CaptureError{number_, std::move(message)};
    return Step::Fault;
}

CaptureLineParser::Step CaptureLineParser::take(std::string_view line, CaptureRecord& record) {
    if (failed_) {
        return Step::Fault;
    }
    // Blank lines and # lines are counted as well, so that faults and records carry the line
    // number an editor shows.
    ++number_;
    // The format line must come first; not even a # line may stand before it.
    if (number_ == 1) {
        std::string const error = checkMagic(line);
        return error.empty() ? Step::Skipped : fail(error);
    }
    if (line.empty() || line[0] == '#') {
        return Step::Skipped;
    }
    // A leading digit marks a record, as header keys start with none. The first record closes the
    // header, and a header line after it is a fault.
    if (line[0] >= '0' && line[0] <= '9') {
        if (in_header_) {
            in_header_ = false;
            if (!has_line_ || !has_start_) {
                return fail(missingHeaderLine(has_line_));
            }
        }
        // parseText and parseHex append to the bytes, so a record the caller reuses must be
        // emptied first.
        record = CaptureRecord{};
        record.line = number_;
        std::string const error = parseRecord(line, record);
        if (!error.empty()) {
            return fail(error);
        }
        // Equal times are fine, since several records may share a microsecond: after 500, another
        // 500 passes and 499 is refused.
        if (record.time_us < last_time_) {
            return fail("time goes back: " + std::to_string(record.time_us) + " us after " +
                        std::to_string(last_time_) + " us on line " +
                        std::to_string(last_time_line_));
        }
        last_time_ = record.time_us;
        last_time_line_ = number_;
        return Step::Record;
    }
    if (!in_header_) {
        return fail("not a record: expected '<microseconds> <H|D|O|C|F> ...'");
    }
    std::string const error = takeHeaderLine(line);
    return error.empty() ? Step::Skipped : fail(error);
}

std::optional<CaptureError> CaptureLineParser::finish() const {
    if (failed_) {
        return fault_;
    }
    if (number_ == 0) {
        return CaptureError{1, "empty file: not a capture"};
    }
    // The same check as at the first record, for a capture that has none. Such a capture is
    // accepted when its header is complete.
    if (in_header_ && (!has_line_ || !has_start_)) {
        return CaptureError{number_, missingHeaderLine(has_line_)};
    }
    return std::nullopt;
}

void CaptureLineParser::restartRecordsAt(std::size_t line) {
    number_ = line > 0 ? line - 1 : 0;
    last_time_ = 0;
    last_time_line_ = 0;
    failed_ = false;
}

std::string CaptureLineParser::takeHeaderLine(std::string_view line) {
    // Splits at the first colon followed by a space, so the colons inside a start time stay in the
    // value.
    std::size_t const colon = line.find(": ");
    if (colon == std::string_view::npos) {
        return "not a header line: expected 'key: value'";
    }
    std::string_view const key = line.substr(0, colon);
    std::string_view const value = line.substr(colon + 2);
    for (auto const& seen : seen_keys_) {
        if (seen == key) {
            return "header key '" + std::string(key) + "' given twice";
        }
    }
    // Remembered for every key that gets here, before its value is looked at.
    seen_keys_.emplace_back(key);
    if (key == "device") {
        // The form is checked before the list of names, so a malformed word and an unknown device
        // get different messages.
        if (!isDeviceName(value)) {
            return "bad device name '" + std::string(value) + "' (one word)";
        }
        if (!isKnownDevice(value)) {
            return "unknown device '" + std::string(value) +
                   "' (known devices: " + knownDeviceNames() + ")";
        }
        header_.device = std::string(value);
        return {};
    }
    if (key == "line") {
        has_line_ = true;
        return parseLineSettings(value, header_.line);
    }
    if (key == "start") {
        if (!isUtcTimestamp(value)) {
            return "bad start time '" + std::string(value) +
                   "' (UTC, as 2026-12-15T09:41:02.512034Z)";
        }
        has_start_ = true;
        header_.start = std::string(value);
        return {};
    }
    // Unknown keys are faults, so a new header key must be handled above before files may use it.
    return "unknown header key '" + std::string(key) + "'";
}

}  // namespace detail

std::string CaptureError::describe() const {
    if (line == 0) {
        return message;
    }
    return "line " + std::to_string(line) + ": " + message;
}

CaptureParse parseCapture(std::string_view text) {
    CaptureParse result;
    detail::CaptureLineParser parser;
    Capture capture;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t const end = text.find('\n', pos);
        // Each line needs its line feed, the last one too; without it a record cut short, such as
        // 4F of "4F 4B", could pass as whole. The partial line was not given to the parser, hence
        // the + 1.
        if (end == std::string_view::npos) {
            result.error = CaptureError{parser.lines() + 1,
                                        "truncated record: the file ends in the middle of a line"};
            return result;
        }
        CaptureRecord record;
        auto const step =
            parser.take(detail::withoutCarriageReturn(text.substr(pos, end - pos)), record);
        pos = end + 1;
        if (step == detail::CaptureLineParser::Step::Fault) {
            result.error = parser.fault();
            return result;
        }
        if (step == detail::CaptureLineParser::Step::Record) {
            capture.records.push_back(std::move(record));
        }
    }
    // The end of the text can itself be a fault, as with an empty text or a header without its
    // start line.
    if (auto const fault = parser.finish()) {
        result.error = *fault;
        return result;
    }
    capture.header = parser.header();
    // Set on success alone, so a caller can test `capture` to tell whether the parse worked.
    result.capture = std::move(capture);
    return result;
}

CaptureParse readCaptureFile(std::string const& path) {
    CaptureParse result;
    CaptureError error;
    auto reader = CaptureReader::open(path, error);
    if (!reader) {
        result.error = std::move(error);
        return result;
    }
    Capture capture;
    capture.header = reader->header();
    CaptureRecord record;
    // next() returns false at the end and on a fault alike, so fault() must be asked after the
    // loop; without that a damaged file would pass as a shorter capture.
    while (reader->next(record)) {
        capture.records.push_back(std::move(record));
    }
    if (auto const fault = reader->fault()) {
        result.error = *fault;
        return result;
    }
    result.capture = std::move(capture);
    return result;
}

}  // namespace velmora::portlink
