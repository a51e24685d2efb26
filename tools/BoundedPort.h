#pragma once

// BoundedPort: the ISerial that uwbctl's drivers talk through. It passes every call to the real
// port, but while a bound is set, reads that start after its deadline return nothing, as after a
// time-out. So a device that sends an endless stream of lines that are not the answer (the
// configuration report is read up to its end line or a time-out) cannot keep a command waiting
// for ever: the exchange ends as if the device had gone silent, and exhausted() tells the tool
// why.
//
// It also keeps the tally a listener reports from: lines read, reads that got no line (gaps),
// frames the listener took from them (countFrame), and the lines that made no frame. A line that
// follows a gap (a read that timed out in the middle of a line drops its first part) may be the
// tail of a cut line: when it makes no frame it is not counted as invalid. (The tail of a line cut
// by emptying the input never gets here: see serialports/WholeLinePort.h.) The last bytes read are
// kept for guessing what a device sends.
//
// Failures: as the wrapped port's (see ISerial.h); nothing of its own is logged.
// Threads: as ISerial. The bound is set and cleared while no other thread uses the port. The
// counters may be read from any thread; recentBytes() on the reading thread only.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <portlink/ISerial.h>
#include <serialports/ForwardingPort.h>

namespace velmora::uwbctl {

class BoundedPort : public velmora::ForwardingPort {
public:
    explicit BoundedPort(std::shared_ptr<portlink::ISerial> port)
        : ForwardingPort(std::move(port)) {}

    // Reads that start later than `limit` from now return nothing; nullopt removes the bound.
    void bound(std::optional<std::chrono::steady_clock::duration> limit);
    // True when a read was refused because the bound had run out.
    bool exhausted() const { return exhausted_; }

    // --- tally of a listener ----------------------------------------------------------------
    // Starts the tally afresh (the lines of earlier exchanges are no frames); before a stream
    // starts, while nothing reads.
    void startTally();
    // Called by the listener for each line that made a frame, before the next line is read.
    void countFrame() { ++frames_; }
    uint64_t frames() const { return frames_.load(); }
    uint64_t gaps() const { return gaps_.load(); }
    // Bytes received through read() and readline() (line ends included).
    uint64_t bytesRead() const { return bytes_read_.load(); }
    // Lines that made no frame, apart from a possibly cut first line after emptying or a gap;
    // a line is judged when the next read starts.
    uint64_t invalidLines() const { return invalid_.load(); }
    // Up to the last 64 bytes read, oldest first.
    std::string const& recentBytes() const { return recent_; }

    std::string readline(unsigned long max_length, char eol) override;
    unsigned long read(unsigned char* buffer, unsigned long length) override;

private:
    bool pastDeadline();
    void judgeLastLine();
    void keepRecent(char const* bytes, std::size_t count);

    std::optional<std::chrono::steady_clock::time_point> deadline_;
    bool exhausted_ = false;

    std::atomic<uint64_t> frames_{0};
    std::atomic<uint64_t> gaps_{0};
    std::atomic<uint64_t> invalid_{0};
    std::atomic<uint64_t> bytes_read_{0};
    // The next line may be the tail of a cut one (after a gap).
    std::atomic<bool> may_be_cut_{true};
    // The last line read, until the next read judges it.
    bool line_pending_ = false;
    bool line_may_be_cut_ = false;
    uint64_t frames_before_line_ = 0;
    std::string recent_;
};

}  // namespace velmora::uwbctl
