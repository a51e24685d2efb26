#pragma once

// ReplaySerial: an ISerial that plays the device's side of a capture (Capture.h) in-process,
// without a pseudo-terminal, for testing an application on a recorded session:
//
//   auto parsed = velmora::portlink::readCaptureFile("session.capture");
//   if (!parsed.capture) { /* parsed.error.describe() names the damaged line */ }
//   auto port = std::make_shared<velmora::portlink::ReplaySerial>(*parsed.capture);
//   port->setTimeout(std::chrono::milliseconds(100));
//   port->open();
//   velmora::RtlsDevice device(port, 0);   // the real driver, on the recorded bytes
//
// Reads return the device's recorded bytes in order. Device bytes recorded after a host write
// are held back until the host has written the same bytes (see CapturePlayer.h), so the driver
// under test must send the recorded commands. With Timing::Immediate (the default, for unit
// tests) every byte the capture lets out is there at once; a read waits only when the replay
// waits for the host or the capture has ended, and then for the port's time-out, as on a silent
// device. With Timing::Recorded the bytes come at their recorded pace, at the recorded line speed.
// With Host::Ignored the device's bytes keep their recorded order and pace without waiting for the
// host's (for code that sends other commands than the recorded program did); nothing is compared.
// Built on a CaptureReader, the capture is read from its file as it plays, in bounded memory:
//
//   velmora::portlink::CaptureError error;
//   auto reader = velmora::portlink::CaptureReader::open("long.capture", error);
//   auto port = std::make_shared<velmora::portlink::ReplaySerial>(std::move(reader));
//
// Failures: as ISerial. write() always takes all bytes of an open port; bytes that differ from the
// recorded ones are logged as a warning on the log "ReplaySerial" and kept in mismatches(), and the
// replay goes on. flushInput() discards nothing: every byte in a capture was read by its host.
// Reads and writes on a closed port return 0; setters return false while open.
//
// Threads: one reader and one writer may run at once (a driver's stream thread and its caller);
// all operations are thread-safe.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <logger/Logger.h>
#include <portlink/CapturePlayer.h>
#include <portlink/ISerial.h>

namespace velmora::portlink {

class [[gnu::visibility("default")]] ReplaySerial : public ISerial {
public:
    enum class Timing { Immediate, Recorded };
    enum class Host { Awaited, Ignored };

    explicit ReplaySerial(Capture capture, Timing timing = Timing::Immediate,
                          Host host = Host::Awaited);
    // Plays the records of `source` (not null), read as the replay goes.
    explicit ReplaySerial(std::unique_ptr<CaptureSource> source, Timing timing = Timing::Immediate,
                          Host host = Host::Awaited);
    ~ReplaySerial() override;

    ReplaySerial(ReplaySerial const&) = delete;
    ReplaySerial& operator=(ReplaySerial const&) = delete;

    // Every record has been played and every device byte read.
    bool finished();
    // Host bytes that differed from the capture, in order.
    std::vector<CapturePlayer::Mismatch> mismatches() const;

    bool open() override;
    bool close() override;
    bool clear() override;
    bool isOpen() override;
    unsigned long available() override;

    bool setPortName(std::string const& port_name) override;
    bool setBaudrate(unsigned int baudrate) override;
    bool setParity(parity_t parity) override;
    bool setBytesize(bytesize_t bytesize) override;
    bool setStopbits(stopbits_t stopbits) override;
    bool setFlowcontrol(flowcontrol_t flowcontrol) override;
    bool setTimeout(std::chrono::milliseconds timeout) override;

    std::string readline(unsigned long max_length, char eol) override;
    bool flushInput() override;
    bool flushOutput() override;
    unsigned long write(unsigned char const* data, unsigned long length) override;
    unsigned long read(unsigned char* buffer, unsigned long length) override;

private:
    using Clock = CapturePlayer::Clock;

    // Moves what the player releases by `now` into the input, up to kBuffered bytes held; the
    // caller holds mutex_.
    void pump(Clock::time_point now);
    std::size_t heldBytes() const {
        return input_.size() + scheduled_bytes_;
    }
    bool settable();

    utility::logger::Logger logger_;
    Timing timing_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    CapturePlayer player_;
    std::deque<CapturePlayer::Output> scheduled_;  // released, not yet due
    std::size_t scheduled_bytes_ = 0;
    std::deque<uint8_t> input_;  // due, not yet read
    std::vector<CapturePlayer::Mismatch> mismatches_;
    std::chrono::milliseconds timeout_{0};
    bool open_ = false;
};

}  // namespace velmora::portlink
