#pragma once

// RecordingSerial: a recording tap. It wraps any ISerial, passes every call through unchanged and,
// while recording, writes what crossed the port into a capture file (Capture.h): the bytes the
// host wrote (H) and read (D), each call's bytes as one record with the time the call returned,
// and the port's opening (O), closing (C) and discarding of unread input (F). Every driver
// records through it without a change:
//
//   auto serial = std::make_shared<velmora::portlink::Serial>("/dev/ttyACM0");
//   auto port = std::make_shared<velmora::portlink::RecordingSerial>(serial);
//   port->startRecording("session.capture", {"rtls"});
//   port->setBaudrate(115200);  // settings go through the tap, which writes them into the header
//   port->open();
//   velmora::RtlsDevice device(port, 50);
//
// The header's line settings are those set through the tap (before that, the `line` given to the
// constructor, 115200 8N1 by default) when the first record is written. Recording can start and
// stop at any time; with RecordingOptions::max_bytes the file is rotated by size (see
// CaptureWriter in Capture.h).
//
// readline() is done here byte by byte over the wrapped port's read(), so that the line's end
// character is recorded too; its failure is logged on the log "RecordingSerial" as
// "Failed to read: {}", as the port's own readline does.
//
// A watcher (setWatcher) sees the same traffic as it passes, recording or not: the serial monitor
// of the console shows the received bytes through it. It is called on the thread that used the
// port, so it must be quick (copy the bytes, nothing more); without a watcher the tap costs one
// atomic load per call.
//
// Failures: as the wrapped port's. startRecording() returns false (and logs why, errno kept) when
// the file cannot be created; a full disk never fails a port operation (see failedWrites()).
//
// Threads: as the wrapped port: one reader and one writer may run at once (a driver's stream
// thread and its caller); recording adds its own lock, so records never interleave and their
// times never go back. startRecording()/stopRecording() and the accessors may be called from
// any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <logger/Logger.h>
#include <portlink/Capture.h>
#include <portlink/ForwardingPort.h>
#include <portlink/ISerial.h>
#include <portlink/LineSettings.h>

namespace velmora::portlink {

struct RecordingOptions {
    std::string device;       // "rtls", "beacon", "remote", or empty when not known
    uint64_t max_bytes = 0;   // rotate once a file holds this many bytes; 0: no limit
    unsigned keep_files = 3;  // rotated files kept (PATH.1 ... PATH.<keep_files>)
};

class [[gnu::visibility("default")]] RecordingSerial : public ForwardingPort {
public:
    template <typename Port>
    explicit RecordingSerial(std::shared_ptr<Port> const& port, LineSettings line = {})
        : ForwardingPort(port), logger_("RecordingSerial"), line_(line) {}
    ~RecordingSerial() override;

    RecordingSerial(RecordingSerial const&) = delete;
    RecordingSerial& operator=(RecordingSerial const&) = delete;

    // Starts a new capture file at `path` (a running recording ends first).
    bool startRecording(std::string const& path, RecordingOptions const& options = {});
    // Ends the recording and closes the file; nothing when not recording.
    void stopRecording();
    bool recording() const;
    // The file being written (empty when not recording).
    std::string recordingPath() const;
    // Bytes of the port recorded since startRecording(), both directions.
    uint64_t recordedBytes() const;
    uint64_t failedWrites() const;

    // Called with each record's kind and bytes (none for opening, closing and discarding input).
    using Watcher = std::function<void(CaptureKind kind, uint8_t const* data, std::size_t count)>;
    // Sets the one watcher (an empty function: none). Once it returns, the previous watcher is
    // not running and is never called again.
    void setWatcher(Watcher watcher);

    bool open() override;
    bool close() override;
    bool clear() override;

    bool setPortName(std::string const& port_name) override;
    bool setBaudrate(unsigned int baudrate) override;
    bool setParity(parity_t parity) override;
    bool setBytesize(bytesize_t bytesize) override;
    bool setStopbits(stopbits_t stopbits) override;
    bool setFlowcontrol(flowcontrol_t flowcontrol) override;

    std::string readline(unsigned long max_length, char eol) override;
    bool flushInput() override;
    unsigned long write(unsigned char const* data, unsigned long length) override;
    unsigned long read(unsigned char* buffer, unsigned long length) override;

private:
    void record(CaptureKind kind, uint8_t const* data, std::size_t count);
    void tellWatcher(CaptureKind kind, uint8_t const* data, std::size_t count);

    utility::logger::Logger logger_;
    mutable std::mutex mutex_;
    LineSettings line_;
    std::string device_;
    CaptureWriter writer_;
    std::atomic<bool> watched_{false};
    std::mutex watcher_mutex_;
    Watcher watcher_;
};

}  // namespace velmora::portlink
