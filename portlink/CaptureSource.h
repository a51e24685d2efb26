#pragma once

// CaptureSource: the records of a capture one at a time, as a player (CapturePlayer) takes them:
// from a file as it is read (CaptureReader, CaptureReader.h) or from a Capture in memory
// (CaptureInMemory).
//
// Failures: next() returns false at the end and at a fault, which fault() then gives.
// Threads: one thread at a time.

#include <cstddef>
#include <optional>

#include <portlink/Capture.h>

namespace velmora::portlink {

class [[gnu::visibility("default")]] CaptureSource {
public:
    virtual ~CaptureSource() = default;

    virtual CaptureHeader const& header() const = 0;
    // The next record; false at the end of the records or at a fault.
    virtual bool next(CaptureRecord & record) = 0;
    // Back to the first record (a loop); false when that fails.
    virtual bool rewind() = 0;
    // What ended the records early, if anything did.
    virtual std::optional<CaptureError> fault() const = 0;
};

class [[gnu::visibility("default")]] CaptureInMemory final : public CaptureSource {
public:
    explicit CaptureInMemory(Capture capture) : capture_(std::move(capture)) {}

    CaptureHeader const& header() const override {
        return capture_.header;
    }
    bool next(CaptureRecord & record) override {
        if (next_ >= capture_.records.size()) {
            return false;
        }
        record = capture_.records[next_++];
        return true;
    }
    bool rewind() override {
        next_ = 0;
        return true;
    }
    std::optional<CaptureError> fault() const override {
        return std::nullopt;
    }

private:
    Capture capture_;
    std::size_t next_ = 0;
};

}  // namespace velmora::portlink
