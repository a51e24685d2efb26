#pragma once

// Captures: a serial session as a text file, every byte in both directions with its time, for
// replaying a device's side later (uwb_devsim replay, ReplaySerial) and for reading by eye.
//
//   velmora-capture 1
//   device: rtls
//   line: 115200 8N1 none
//   start: 2026-12-15T09:41:02.512034Z
//   0 O
//   1320 H 91 DF E7
//   4411 D "CONFIG:START\n"
//
// The first line names the format and its version. Header lines (`key: value`) follow: `line`
// (baud rate, data bits, parity N/O/E/M/S, stop bits 1/2/1.5, flow control none/software/hardware)
// and `start` (UTC, microseconds) are required, `device` (one of kCaptureDeviceNames) is optional.
// Then one record per line: microseconds since the start (never going back), a kind, and for H and
// D the bytes:
//   H  bytes the host wrote to the device        D  bytes the device sent and the host read
//   O  the host opened the port    C  the host closed it    F  the host discarded unread input
// Bytes are either text in double quotes, with \\ \" \n \r \t and \xHH escapes and nothing but
// printable ASCII between the quotes, or hexadecimal pairs separated by one space. Lines that
// start with '#' and empty lines are comments. Every line ends with a line feed; a reader takes
// CR LF as well, so that a file that went through an editor or another system still reads.
//
// Reading: parseCapture() and readCaptureFile() give the whole capture at once, for small files
// and tests (memory grows with the file). CaptureReader (CaptureReader.h) takes the records of a
// file one at a time in memory of its own size, whatever the file's; players use it.
//
// Failures: parseCapture() and readCaptureFile() check the whole text and return the first fault
// with its line number; they never throw for a damaged file. The writer's open() returns false
// (errno set) when the file cannot be created; write errors of the file are counted, not thrown.
//
// Threads: plain values and functions; a CaptureWriter belongs to one thread at a time.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <portlink/ISerial.h>
#include <portlink/LineSettings.h>
#include <portlink/UtcTime.h>

namespace velmora::portlink {

inline constexpr int kCaptureFormatVersion = 1;

// The devices a capture's `device:` line may name; others are refused.
inline constexpr std::array<std::string_view, 3> kCaptureDeviceNames = {"rtls", "beacon", "remote"};

// No line of a capture is longer (a D record of a 1 MiB read at four characters a byte); a longer
// one is refused, so that a file without line ends cannot fill the memory.
inline constexpr std::size_t kCaptureMaxLineLength = 4u << 20;

using CaptureBytes = std::vector<uint8_t>;

enum class CaptureKind : char {
    HostSent = 'H',
    DeviceSent = 'D',
    Opened = 'O',
    Closed = 'C',
    InputFlushed = 'F',
};

// The older name of LineSettings.
using CaptureLine = LineSettings;

struct CaptureHeader {
    std::string device;  // empty when not known
    LineSettings line;
    std::string start;  // UTC, as 2026-12-15T09:41:02.512034Z
};

struct CaptureRecord {
    uint64_t time_us = 0;
    CaptureKind kind = CaptureKind::DeviceSent;
    CaptureBytes bytes;    // H and D only
    std::size_t line = 0;  // line number in the file it was read from; 0 when not read
};

struct Capture {
    CaptureHeader header;
    std::vector<CaptureRecord> records;
};

struct [[gnu::visibility("default")]] CaptureError {
    std::size_t line = 0;  // 0: the file as a whole (it could not be read)
    std::string message;

    // "line 7: time goes back ..." (or the bare message for line 0)
    std::string describe() const;
};

struct CaptureParse {
    std::optional<Capture> capture;  // set when the whole text is sound
    CaptureError error;              // otherwise the first fault
};

[[gnu::visibility("default")]] CaptureParse parseCapture(std::string_view text);
[[gnu::visibility("default")]] CaptureParse readCaptureFile(std::string const& path);

// The header lines, each ended by a line feed.
[[gnu::visibility("default")]] std::string formatCaptureHeader(CaptureHeader const& header);
// One record as a line with its line feed. H and D bytes are written as text when they are
// printable (tabs, carriage returns and line feeds included), otherwise in hexadecimal.
[[gnu::visibility("default")]] std::string formatCaptureRecord(CaptureRecord const& record);
[[gnu::visibility("default")]] std::string formatCapture(Capture const& capture);

// "91 DF E7": bytes for messages and for the hexadecimal form.
[[gnu::visibility("default")]] std::string hexBytes(CaptureBytes const& bytes);
// "115200 8N1 none", as formatLineSettings() writes it.
inline std::string formatCaptureLine(LineSettings const& line) {
    return formatLineSettings(line);
}

struct CaptureRotation {
    uint64_t max_bytes = 0;   // 0: no limit
    unsigned keep_files = 3;  // rotated files kept beside the current one
};

// Writes a capture file, with an optional size limit: once a file holds `max_bytes` or more, it
// is closed and set aside as setAside() does (PATH to PATH.1, an older PATH.1 to PATH.2, ... up to
// PATH.<keep_files>, the oldest dropped), and recording goes on in a new PATH with a header of its
// own, whose times start again at 0. Each record is flushed to the file at once, so a crash loses
// at most the record being written.
class [[gnu::visibility("default")]] CaptureWriter {
public:
    using Clock = std::chrono::steady_clock;

    CaptureWriter() = default;
    ~CaptureWriter();
    CaptureWriter(CaptureWriter const&) = delete;
    CaptureWriter& operator=(CaptureWriter const&) = delete;

    // Creates (truncates) `path`. The header is written with the first record or at close(), so
    // that it shows the line settings of that moment. false (errno set) when it cannot be created.
    bool open(std::string const& path, CaptureRotation rotation = {});
    // Writes the header if not yet written, and closes the file.
    void close();

    // Sets the file at `path` aside, as the size rotation does, so that a new recording can start
    // there: PATH becomes PATH.1, an older PATH.1 becomes PATH.2, ... up to PATH.<keep_files>, the
    // file there being dropped; with `keep_files` 0, PATH is only removed. Nothing but regular
    // files is ever moved or removed: when PATH is missing or anything else (a device, a pipe, a
    // link, a directory), nothing happens, and a numbered path that is anything else stays as it
    // is, its number skipped: the file due to take it takes the next number. Failed renames and
    // removals go unreported.
    static void setAside(std::string const& path, unsigned keep_files);

    bool isOpen() const {
        return file_ != nullptr;
    }
    std::string const& path() const {
        return path_;
    }

    // The header of the next file (or of this one, before its first record).
    // Its `start` is the writer's own: the time the file was started.
    void setHeader(CaptureHeader header);
    // `time` is taken as the time of the record; times before the file's start count as 0.
    void write(CaptureKind kind, CaptureBytes const& bytes, Clock::time_point time);

    // Bytes of the port (H and D) written since open(), over all rotated files.
    uint64_t portBytes() const {
        return port_bytes_;
    }
    // Writes that failed (a full disk); the writer goes on with the next record.
    uint64_t failedWrites() const {
        return failed_writes_;
    }

private:
    bool startFile();
    void rotate();
    void writeText(std::string const& text);

    std::string path_;
    CaptureRotation rotation_;
    CaptureHeader header_;
    std::string start_;
    std::FILE* file_ = nullptr;
    bool header_written_ = false;
    Clock::time_point file_start_;
    uint64_t last_time_us_ = 0;
    uint64_t file_bytes_ = 0;
    uint64_t port_bytes_ = 0;
    uint64_t failed_writes_ = 0;
};

}  // namespace velmora::portlink
