#pragma once

// The capture's reader, one line at a time: parseCapture() feeds it the lines of a text and
// CaptureReader the lines of a file as they are read, so both check a file the same way and
// neither needs more than one line at a time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <portlink/Capture.h>

namespace velmora::portlink::detail {

class CaptureLineParser {
public:
    enum class Step { Skipped, Record, Fault };

    // The next line, its line end (LF or CR LF) taken off. A Record fills `record`; after a
    // Fault, fault() names it and the parser takes no more lines.
    Step take(std::string_view line, CaptureRecord& record);
    // After the last line: the fault of a text that ends too early (no line, no header).
    std::optional<CaptureError> finish() const;

    CaptureHeader const& header() const { return header_; }
    CaptureError const& fault() const { return fault_; }
    // Lines taken so far.
    std::size_t lines() const { return number_; }
    // Reading the records again from the one on line `line` (a second pass over a file).
    void restartRecordsAt(std::size_t line);

private:
    Step fail(std::string message);
    std::string takeHeaderLine(std::string_view line);

    CaptureHeader header_;
    CaptureError fault_;
    std::size_t number_ = 0;
    bool failed_ = false;
    bool in_header_ = true;
    bool has_line_ = false;
    bool has_start_ = false;
    uint64_t last_time_ = 0;
    std::size_t last_time_line_ = 0;
    std::vector<std::string> seen_keys_;
};

// `line` without a CR at its end: a file written with CR LF line ends reads as one with LF.
inline std::string_view withoutCarriageReturn(std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

}  // namespace velmora::portlink::detail
