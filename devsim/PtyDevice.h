#pragma once

// PtyDevice: the common core of the device emulators. It owns a pseudo-terminal whose slave side
// is the "device" a port opens (devicePath()), and plays the device on the master side with one
// serving thread.
//
// A subclass implements the device:
//   - onInput(bytes, count) receives every byte the port writes, in order;
//   - onTick(now) is called every tickPeriod() (set with setTickPeriod; zero means no ticks), for
//     devices that talk on their own (a streaming tracker), and once at a time asked for with
//     tickAt(when);
//   - onHostOpened(now) is called each time a port opens the device (seen through inotify on the
//     device path), before any byte it writes reaches onInput;
//   - onOutputWritten() is called after messages have been written to the line, for devices that
//     queue their output a portion at a time;
//   - send(bytes) / sendAt(bytes, when) queue output. Messages leave in queue order; a message
//     queued with sendAt does not start before `when` and holds back the ones queued after it.
// Output is paced as setPacing() says (see LinePacing.h); with pacing, input reaches onInput
// only once its bytes' line time has passed, as on a real line (a command's round trip then
// takes the line time of both the command and the answer). setWriteObserver() reports, for each
// message, the steady-clock time at which its last byte was written to the master.
//
// Failures: the constructor throws std::system_error when no pseudo-terminal can be opened, and
// start() when the thread cannot be created. Other operations do not throw; makeLink returns false
// when the link cannot be made. Output queued after hangUp() is dropped.
//
// Threads: onInput, onTick and the write observer run on the serving thread, never concurrently
// with each other. send, sendAt, setPacing, setTickPeriod, hangUp and the accessors may be called
// from any thread, also from within onInput/onTick. start/stop/setWriteObserver belong to the
// owning thread. A subclass must call stop() in its own destructor, so that the serving thread has
// ended before the subclass's members go. The serving thread sleeps in ppoll while there is
// nothing to do.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <devsim/LinePacing.h>

namespace velmora::devsim {

using Bytes = std::vector<uint8_t>;
using SteadyClock = std::chrono::steady_clock;

class PtyDevice {
public:
    // Identifies one queued message in the write observer.
    using MessageId = uint64_t;
    using WriteObserver = std::function<void(MessageId id, SteadyClock::time_point last_byte)>;

    PtyDevice();
    virtual ~PtyDevice();

    PtyDevice(PtyDevice const&) = delete;
    PtyDevice& operator=(PtyDevice const&) = delete;

    // The slave path (/dev/pts/N) that a port opens.
    std::string const& devicePath() const { return path_; }
    // Makes `link` a symbolic link to devicePath(), replacing an older symbolic link there; the
    // destructor removes it again. False (nothing changed) when `link` is another kind of file or
    // the link cannot be made.
    bool makeLink(std::string const& link);

    void start();
    // Ends the serving thread; queued output that has not been written stays unsent.
    void stop();
    bool running() const { return thread_.joinable(); }

    MessageId send(Bytes bytes) { return sendAt(std::move(bytes), SteadyClock::time_point{}); }
    MessageId send(std::string const& text) { return send(Bytes(text.begin(), text.end())); }
    MessageId sendAt(Bytes bytes, SteadyClock::time_point when);

    // Drops the output that has not been written yet (a device restart).
    void discardOutput();
    // True while queued output is waiting to be written.
    bool outputPending() const;
    // Bytes queued and not yet taken onto the line.
    std::size_t queuedBytes() const;

    // Closes the master: the port sees the line hang up. Irreversible.
    void hangUp();
    bool hungUp() const { return hung_up_.load(); }

    void setPacing(LinePacing pacing);
    LinePacing pacing() const;

    void setTickPeriod(std::chrono::microseconds period);
    std::chrono::microseconds tickPeriod() const;
    // Periodic ticks only while a port has the device open. Set before start().
    void setTicksNeedHost(bool on) { ticks_need_host_ = on; }

    // True while a port has the device open (or when opens cannot be seen).
    bool hostPresent() const { return host_opens_.load() > 0 || !seesOpens(); }
    // Opens and closes of the device are seen (inotify works on the device path).
    bool seesOpens() const { return open_watch_ >= 0 && !opens_lost_.load(); }

    // CPU time the serving thread has used so far (zero when it does not run), so that a
    // benchmark can leave the emulator's share out of its process's figures.
    std::chrono::nanoseconds servingThreadCpuTime();

    // Set before start(); called on the serving thread.
    void setWriteObserver(WriteObserver observer) { observer_ = std::move(observer); }

protected:
    virtual void onInput(uint8_t const* data, std::size_t count) = 0;
    virtual void onTick(SteadyClock::time_point /*now*/) {}
    virtual void onHostOpened(SteadyClock::time_point /*now*/) {}
    virtual void onOutputWritten() {}

    // One onTick at `when` (or at once, when it has passed), beside the periodic ones; a later
    // call replaces an earlier time. Any thread.
    void tickAt(SteadyClock::time_point when);

private:
    struct Message {
        Bytes bytes;
        std::size_t offset = 0;
        SteadyClock::time_point not_before;
        MessageId id = 0;
    };
    // Bytes from the port on their way through the line; the device sees them at `due`.
    struct Input {
        Bytes bytes;
        SteadyClock::time_point due;
    };
    // Bytes on their way through the line; they reach the master at `due`.
    struct Chunk {
        Bytes bytes;
        std::size_t written = 0;
        SteadyClock::time_point due;
        std::vector<MessageId> completes;  // messages whose last byte is in this chunk
    };

    // The serving loop and its steps: take due input, write output and ticks, sleep until the
    // next wake-up.
    void serve();
    void drainWakeUps();
    void deliverDueInput(SteadyClock::time_point now);
    // The earliest of the next tick, the chunk's or the next message's time, the next input's
    // arrival and the end of an input pause; nothing when only an event can wake the loop.
    std::optional<SteadyClock::time_point> nextWakeUp(
        std::chrono::microseconds active_period, bool wait_writable,
        std::optional<SteadyClock::time_point> input_paused_until);
    // Reads what the port wrote; false when the line failed or hung up (pause input for a while).
    bool readInput();
    void wake();
    // True (and the request taken) when a tickAt time has come.
    bool takeDueTickAt(SteadyClock::time_point now);
    // Counts the opens and closes of the device path since the last call.
    void takeOpenEvents(SteadyClock::time_point now);
    void takeChunk(SteadyClock::time_point now);
    bool writeChunk();
    void closeMaster();

    std::string path_;
    std::string link_;
    int master_ = -1;
    int slave_keeper_ = -1;
    int wake_read_ = -1;
    int wake_write_ = -1;
    int open_watch_ = -1;  // inotify on the slave path; -1 when opens cannot be seen

    mutable std::mutex mutex_;
    std::deque<Message> queue_;
    MessageId next_id_ = 1;
    std::size_t queued_bytes_ = 0;
    LinePacing pacing_;
    std::chrono::microseconds tick_period_{0};
    bool hang_up_requested_ = false;
    std::optional<SteadyClock::time_point> tick_at_;

    // Serving thread only.
    Chunk chunk_;
    bool chunk_in_flight_ = false;
    SteadyClock::time_point line_free_at_;
    bool line_busy_ = false;  // a chunk has just been written
    std::deque<Input> input_queue_;
    SteadyClock::time_point input_line_free_at_;
    // When input was just handed to the device: the time its last byte crossed the line.
    std::optional<SteadyClock::time_point> answer_line_from_;
    SteadyClock::time_point next_tick_;

    bool ticks_need_host_ = false;
    std::atomic<int> host_opens_{0};
    std::atomic<bool> opens_lost_{false};  // the event queue overflowed: presence is unknown

    WriteObserver observer_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> hung_up_{false};
    std::thread thread_;
};

}  // namespace velmora::devsim
