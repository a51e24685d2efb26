// Writing a capture as text: the header lines and one line per record.

#include <portlink/Capture.h>

#include <string>

#include <portlink/capture/detail/CaptureSyntax.h>

namespace velmora::portlink {

namespace {

using detail::isPrintable;
using detail::kMagic;

// Line feed, carriage return and tab count as text because the quoted form has short escapes for
// them.
bool isTextByte(uint8_t byte) {
    return isPrintable(byte) || byte == '\n' || byte == '\r' || byte == '\t';
}

}  // namespace

std::string hexBytes(CaptureBytes const& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    // Two digits and a space per byte; the first byte has no space before it, so one place stays
    // spare.
    out.reserve(bytes.size() * 3);
    for (uint8_t const byte : bytes) {
        if (!out.empty()) {
            out += ' ';
        }
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0x0F];
    }
    return out;
}

std::string formatCaptureHeader(CaptureHeader const& header) {
    std::string out = std::string(kMagic) + std::to_string(kCaptureFormatVersion) + "\n";
    if (!header.device.empty()) {
        out += "device: " + header.device + "\n";
    }
    // The line and start entries are written even when empty, because the parser refuses a header
    // without them; the device is optional there.
    out += "line: " + formatLineSettings(header.line) + "\n";
    out += "start: " + header.start + "\n";
    return out;
}

std::string formatCaptureRecord(CaptureRecord const& record) {
    // The value of a CaptureKind is its letter in the file, so the cast writes it directly.
    std::string out = std::to_string(record.time_us) + " " + static_cast<char>(record.kind);
    if (record.kind != CaptureKind::HostSent && record.kind != CaptureKind::DeviceSent) {
        return out + "\n";
    }
    // The form is chosen for the whole record: 'A' and 'B' give "AB" in quotes, but 'A' and 0x00
    // give 41 00. A single byte outside the text set is enough to turn the record to hex.
    bool text = !record.bytes.empty();
    for (uint8_t const byte : record.bytes) {
        text = text && isTextByte(byte);
    }
    if (!text) {
        return out + " " + hexBytes(record.bytes) + "\n";
    }
    out += " \"";
    for (uint8_t const byte : record.bytes) {
        // Escaped line feeds keep a record on one line. Quotes and backslashes need escapes
        // because the parser refuses a bare quote inside the text and takes a backslash as the
        // start of an escape.
        switch (byte) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            default:
                out += static_cast<char>(byte);
        }
    }
    return out + "\"\n";
}

std::string formatCapture(Capture const& capture) {
    std::string out = formatCaptureHeader(capture.header);
    for (auto const& record : capture.records) {
        out += formatCaptureRecord(record);
    }
    return out;
}

}  // namespace velmora::portlink
