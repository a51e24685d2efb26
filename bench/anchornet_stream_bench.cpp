// The RTLS driver against the emulator paced at 115200 baud, with a tracker streaming four anchor
// groups at 100 Hz: latency from the emulator's write of a line's last byte to the callback,
// CPU time of the process (the emulator's own thread left out) per second of streaming, and a
// command round trip (setLabel, pause 0) against the line time of its 4 + 5 bytes. Each figure
// for Serial (which reads ahead), for the port's earlier byte-at-a-time read and for the reference
// bit-time read loop, with chunked and with byte-by-byte pacing. Prints a Markdown table.
//
//   anchornet_stream_bench [--seconds N] [--round-trips N]

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include <anchornet/RtlsDevice.h>
#include <devsim/RtlsEmulator.h>
#include <portlink/Serial.h>

#include <bench/BenchStats.h>
#include <bench/ByteAtATimeSerial.h>
#include <bench/ReferenceBitTimeSerial.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velmora::RtlsDevice;
using velmora::bench::ByteAtATimeSerial;
using velmora::bench::processCpuTime;
using velmora::bench::quantileMicros;
using velmora::bench::ReferenceBitTimeSerial;
using velmora::devsim::LinePacing;
using velmora::devsim::RtlsEmulator;
using velmora::portlink::ISerial;
using velmora::portlink::Serial;

// Runs one independent measurement per pair of pacing and port reader, then prints the rows
// together. Each measurement sets up its own emulator, port and driver, streams for a fixed time,
// then times commands once the stream is quiet. Latency comes from joining two records kept under
// one mutex: write times by message id and callback times by sequence number, linked afterwards
// through the emulator's list of sent lines. The stream has to be stopped and its leftovers
// drained before the command phase, and the emulator stopped before the join.
constexpr unsigned kBaud = 115200;

enum class Reader { Serial, ByteAtATime, BitTimeLoop };

char const* nameOf(Reader reader) {
    switch (reader) {
        case Reader::Serial:
            return "Serial (reads ahead)";
        case Reader::ByteAtATime:
            return "Serial before (byte at a time)";
        case Reader::BitTimeLoop:
            // Leaves the switch for the return below it, so the function ends in a return for this
            // case too.
            break;
    }
    return "reference bit-time loop";
}

// `frames` counts the deliveries that could be matched to a write time, while `sent` counts the
// emulator's whole list, so lines sent outside the timed window are in it as well.
struct Row {
    char const* port;
    char const* pacing;
    std::size_t frames;
    std::size_t sent;
    double latency_median_us;
    double latency_p99_us;
    double cpu_percent;
    double round_trip_us;
    double line_time_us;
};

// CPU is taken over the timed window alone, but latency uses every matched frame, those of the
// warm-up included.
Row measure(Reader reader, LinePacing::Mode mode, int seconds, int round_trips) {
    RtlsEmulator emulator(RtlsEmulator::Role::Tracker, 1);
    auto settings = emulator.settings();
    settings.update_time_ms = 10;  // 100 Hz
    settings.long_messages = true;
    emulator.setSettings(settings);
    emulator.setPacing({mode, kBaud});

    std::mutex mutex;
    std::map<RtlsEmulator::MessageId, Clock::time_point> written;
    std::vector<std::pair<int32_t, Clock::time_point>> delivered;
    // Room for twice the expected 100 lines a second and some spare, so the callback rarely has to
    // reallocate while it holds the lock: 5 s gives 1200 slots for about 500 lines.
    delivered.reserve(static_cast<std::size_t>(seconds) * 200 + 200);
    // Set before start(), so that the first lines have a write time too. emplace keeps the first
    // time if an id is reported again.
    emulator.setWriteObserver([&](RtlsEmulator::MessageId id, Clock::time_point at) {
        std::lock_guard<std::mutex> lock(mutex);
        written.emplace(id, at);
    });
    emulator.start();

    std::shared_ptr<ISerial> port;
    switch (reader) {
        case Reader::Serial:
            port = std::make_shared<Serial>(emulator.devicePath());
            break;
        case Reader::ByteAtATime:
            port = std::make_shared<ByteAtATimeSerial>(emulator.devicePath());
            break;
        case Reader::BitTimeLoop:
            port = std::make_shared<ReferenceBitTimeSerial>(emulator.devicePath());
            break;
    }
    port->setBaudrate(kBaud);
    port->setTimeout(1000ms);
    if (!port->open()) {
        std::fprintf(stderr, "cannot open %s\n", emulator.devicePath().c_str());
        std::exit(1);
    }

    RtlsDevice device(port, 0);
    if (!device.requestConfig() || !device.enableTrackerStream()) {
        std::fprintf(stderr, "the emulated tracker does not answer\n");
        std::exit(1);
    }
    device.registerOnDistanceDataCaptureCallback([&](RtlsDevice::tracker_msg_t const& m) {
        // The clock is read before the lock is taken; otherwise waiting for the observer to
        // release the mutex would count as latency.
        auto const now = Clock::now();
        std::lock_guard<std::mutex> lock(mutex);
        delivered.emplace_back(m.first_value, now);
    });
    device.startReadingStream();
    // Lets the stream settle, so that start-up work stays out of the CPU window.
    std::this_thread::sleep_for(300ms);

    // The difference is taken at both ends of the window. If the process goes from 0.50 to 0.90 s
    // and the serving thread from 0.20 to 0.35 s, the result is 0.55 - 0.30 = 0.25 s, or 5 % over
    // 5 s.
    auto const cpu0 = processCpuTime() - emulator.servingThreadCpuTime();
    auto const wall0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    auto const cpu = processCpuTime() - emulator.servingThreadCpuTime() - cpu0;
    auto const wall = Clock::now() - wall0;

    device.stopReadingStream();
    device.disableTrackerStream();
    // Lines still on their way when the switch-off arrived must not be taken for acknowledgements.
    while (emulator.outputPending()) {
        std::this_thread::sleep_for(5ms);
    }
    // An empty output queue only speaks for the emulator's side; the pause lets the last bytes
    // reach the port, where flushInput() can drop them.
    std::this_thread::sleep_for(20ms);
    port->flushInput();

    std::vector<std::chrono::nanoseconds> round_trip;
    for (int i = 0; i < round_trips; ++i) {
        auto const start = Clock::now();
        // Each run sends a different label, 0x100 to 0x131 for 50 runs. A failure ends the
        // program, so no timed-out attempt enters the median.
        if (!device.setLabel(static_cast<uint16_t>(0x100 + i))) {
            std::fprintf(stderr, "setLabel failed\n");
            std::exit(1);
        }
        round_trip.push_back(Clock::now() - start);
    }
    // The observer refers to `mutex` and `written`, which are destroyed before `emulator`, so the
    // emulator must be stopped before this function returns.
    emulator.stop();

    std::map<uint32_t, RtlsEmulator::MessageId> id_of;
    auto const sent = emulator.sentTrackerLines();
    for (auto const& line : sent) {
        id_of.emplace(line.sequence, line.id);
    }
    std::vector<std::chrono::nanoseconds> latency;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto const& [sequence, at] : delivered) {
            // The cast gives the signed value the unsigned type of the map's key; a negative one
            // wraps modulo 2^32, so -1 looks up 4294967295.
            auto const id = id_of.find(static_cast<uint32_t>(sequence));
            if (id == id_of.end()) {
                continue;
            }
            auto const write = written.find(id->second);
            if (write != written.end()) {
                latency.push_back(at - write->second);
            }
        }
    }

    // Same mode and baud as the emulator ran with, so the line time is comparable with the
    // measured round trip.
    LinePacing const line{mode, kBaud};
    // The CPU share divides raw counts, so both durations must have the same tick.
    return Row{nameOf(reader),
               mode == LinePacing::Mode::Chunked ? "chunked (16 B)" : "byte by byte",
               latency.size(),
               sent.size(),
               quantileMicros(latency, 0.5),
               quantileMicros(latency, 0.99),
               100.0 * static_cast<double>(cpu.count()) / static_cast<double>(wall.count()),
               quantileMicros(round_trip, 0.5),
               static_cast<double>(line.lineTime(4 + 5).count()) / 1000.0};
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 5;
    int round_trips = 50;
    // Arguments are taken in pairs: an unknown name is skipped with its value, and a last one
    // without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) {
            // atoi gives 0 for text that is no number, so the lower bound of 1 keeps the window
            // from being empty.
            seconds = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--round-trips") == 0) {
            round_trips = std::max(1, std::atoi(argv[i + 1]));
        }
    }
    spdlog::set_level(spdlog::level::err);  // the port's time-out warnings are expected here

    std::vector<Row> rows;
    // Pacing is the outer loop, so the three readers stand next to each other under the same
    // pacing.
    for (auto const mode : {LinePacing::Mode::Chunked, LinePacing::Mode::ByteByByte}) {
        for (auto const reader : {Reader::Serial, Reader::ByteAtATime, Reader::BitTimeLoop}) {
            rows.push_back(measure(reader, mode, seconds, round_trips));
        }
    }

    std::printf(
        "Tracker stream, 4 anchor groups at 100 Hz, emulator paced at %u baud; %d s per "
        "row, %d round trips.\n\n",
        kBaud, seconds, round_trips);
    std::printf(
        "| port read | pacing | frames | callback latency median | p99 | CPU per s of "
        "streaming | setLabel round trip (median) | line time of 4 + 5 bytes |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (auto const& r : rows) {
        // The factor in brackets is the round trip over the line time: 1500 µs against 750 µs
        // prints 2.00 x.
        std::printf(
            "| %s | %s | %zu of %zu | %.0f µs | %.0f µs | %.1f %% | %.0f µs (%.2f x) | "
            "%.0f µs |\n",
            r.port, r.pacing, r.frames, r.sent, r.latency_median_us, r.latency_p99_us,
            r.cpu_percent, r.round_trip_us, r.round_trip_us / r.line_time_us, r.line_time_us);
    }
    return 0;
}
