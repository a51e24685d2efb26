#pragma once

// CaptureReader: the records of a capture file (Capture.h) one at a time, read as they are asked
// for, so that a capture of any size plays in the same small memory (a read buffer and one line).
//
//   velmora::portlink::CaptureError error;
//   auto reader = velmora::portlink::CaptureReader::open("session.capture", error);
//   if (!reader) { /* error.describe(): a missing file, a directory, a damaged header */ }
//   velmora::portlink::CaptureRecord record;
//   while (reader->next(record)) { ... }
//   if (reader->fault()) { /* a damaged record: fault()->describe() names its line */ }
//
// The file is checked as it is read, with the faults and line numbers of parseCapture(); a fault
// ends the records. checkCaptureFile() reads a whole file once, to refuse a damaged file before
// anything is played.
//
// Failures: open() returns nothing and fills `error` (line 0 when the file cannot be read at all).
// Nothing throws for a damaged or unreadable file. Threads: one thread at a time.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <portlink/Capture.h>
#include <portlink/CaptureSource.h>

namespace velmora::portlink {

class [[gnu::visibility("default")]] CaptureReader final : public CaptureSource {
public:
    // Opens `path` and reads its header. Nothing (and `error` set) when the file cannot be read,
    // is a directory, or its header is damaged.
    static std::unique_ptr<CaptureReader> open(std::string const& path, CaptureError& error);
    ~CaptureReader() override;

    CaptureReader(CaptureReader const&) = delete;
    CaptureReader& operator=(CaptureReader const&) = delete;

    CaptureHeader const& header() const override;
    bool next(CaptureRecord & record) override;
    bool rewind() override;
    std::optional<CaptureError> fault() const override;

    std::string const& path() const;

private:
    struct State;
    explicit CaptureReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Reads the whole file once: its first fault, nothing when it is sound.
[[gnu::visibility("default")]] std::optional<CaptureError> checkCaptureFile(
    std::string const& path);

}  // namespace velmora::portlink
