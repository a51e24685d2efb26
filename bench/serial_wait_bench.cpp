// Compares Serial's timed read (waiting in poll, reading ahead) with the port's earlier
// byte-at-a-time read and with the reference bit-time sleep loop on a pseudo-terminal at 115200
// baud: CPU spent while waiting on an idle port, and latency from the bytes being written on the
// device side to the return of read (5 bytes) and readline (60 bytes).
//
//   serial_wait_bench [--idle-seconds N] [--samples N]

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <portlink/Serial.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <bench/BenchStats.h>
#include <bench/ByteAtATimeSerial.h>
#include <bench/ReferenceBitTimeSerial.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velmora::bench::ByteAtATimeSerial;
using velmora::bench::quantileMicros;
using velmora::bench::ReferenceBitTimeSerial;
using velmora::bench::threadCpuTime;
using velmora::portlink::ISerial;
using velmora::portlink::Serial;

// Owns both ends of a pseudo-terminal for one measurement. The slave descriptor stays open for the
// object's whole life, so the terminal keeps an open slave side whatever the port under test does
// with its own descriptor for the same path.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string path;
    Pty() {
        char name[256] = {};
        openpty(&master, &slave, name, nullptr, nullptr);
        termios tio{};
        tcgetattr(slave, &tio);
        // Raw mode turns off line buffering, echo and character translation. With line buffering
        // on, the five bytes "ABCDE", which carry no newline, would not be delivered to a reader,
        // and echo would send each message back towards the master.
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
        path = name;
    }
    ~Pty() {
        close(slave);
        close(master);
    }
};

enum class Reader { Serial, ByteAtATime, BitTimeLoop };

// Gives each reader the same baud rate and timeout, so the figures differ only by how a reader
// waits and collects its bytes. The settings are made before open(), and the path must belong to a
// Pty that outlives the port.
std::unique_ptr<ISerial> makePort(Reader reader, std::string const& path) {
    std::unique_ptr<ISerial> port;
    switch (reader) {
        case Reader::Serial:
            port = std::make_unique<Serial>(path);
            break;
        case Reader::ByteAtATime:
            port = std::make_unique<ByteAtATimeSerial>(path);
            break;
        case Reader::BitTimeLoop:
            port = std::make_unique<ReferenceBitTimeSerial>(path);
            break;
    }
    port->setBaudrate(115200);
    // idleCpuPercent relies on this value: one timed-out read takes about a second, so its loop
    // count is also its length in seconds.
    port->setTimeout(1000ms);
    port->open();
    return port;
}

// Share of one core that a thread spends in timed reads on a port that receives nothing.
double idleCpuPercent(Reader reader, int seconds) {
    Pty pty;
    auto port = makePort(reader, pty.path);
    unsigned char buf[16];
    auto const cpu0 = threadCpuTime();
    auto const wall0 = Clock::now();
    for (int i = 0; i < seconds; ++i) {
        // Nothing writes to the master here, so each read runs into its 1000 ms timeout; the
        // default of 3 passes waits about 3 s.
        port->read(buf, sizeof buf);
    }
    auto const cpu = threadCpuTime() - cpu0;
    auto const wall = Clock::now() - wall0;
    // Divides raw tick counts, so both durations must use the same unit. For example, 3 ms of CPU
    // over 3 s of wall time gives 0.1.
    return 100.0 * static_cast<double>(cpu.count()) / static_cast<double>(wall.count());
}

struct Latency {
    double median_us;
    double p99_us;
};

// The device writes `message` whenever the reader is waiting; latency runs from just before the
// device's write to the return of the port's read or readline.
Latency latency(Reader reader, std::string const& message, bool as_line, int samples) {
    Pty pty;
    auto port = makePort(reader, pty.path);
    // Sized in full before the thread starts, so no slot moves while both threads use the vector.
    // The device fills slot i before it writes message i, and the reader looks at slot i only
    // after it has received that message.
    std::vector<Clock::time_point> written(static_cast<std::size_t>(samples));
    std::vector<std::chrono::nanoseconds> result;
    // Number of samples the reader has finished with. The device holds message i back until this
    // reaches i, so only one message is under way at a time: message 0 goes out at once, message 1
    // after the store of 1.
    std::atomic<int> received{0};
    std::thread device([&] {
        for (int i = 0; i < samples; ++i) {
            while (received.load() < i) {
                std::this_thread::sleep_for(50us);
            }
            std::this_thread::sleep_for(2ms);  // let the reader settle into its wait
            // Taken before the write, so the cost of the write call is part of the latency.
            written[static_cast<std::size_t>(i)] = Clock::now();
            if (::write(pty.master, message.data(), message.size()) < 0) {
                std::perror("write");
            }
        }
    });
    std::vector<unsigned char> buf(message.size());
    for (int i = 0; i < samples; ++i) {
        // A sample counts only if the whole message arrived: read must return the full size, and
        // an empty string from readline is taken as a failure. The limit of 256 leaves ample room
        // for the 60-byte line.
        bool ok = as_line ? !port->readline(256, '\n').empty()
                          : port->read(buf.data(), buf.size()) == buf.size();
        auto const now = Clock::now();
        if (ok) {
            result.push_back(now - written[static_cast<std::size_t>(i)]);
        }
        // Stored after a failed read too. Otherwise the device thread would wait for this count
        // without end and the join below would never return.
        received.store(i + 1);
    }
    // The thread uses this function's locals by reference, so it must end before they go.
    // Destroying a thread that is still joinable would also terminate the program.
    device.join();
    return {quantileMicros(result, 0.5), quantileMicros(result, 0.99)};
}

}  // namespace

int main(int argc, char** argv) {
    int idle_seconds = 3;
    int samples = 300;
    // Options come in pairs of name and value. Unknown names are skipped with their value, and a
    // last name without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--idle-seconds") == 0) {
            idle_seconds = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--samples") == 0) {
            samples = std::atoi(argv[i + 1]);
        }
    }
    spdlog::set_level(spdlog::level::off);

    std::string const five = "ABCDE";
    // 59 characters and the newline make the 60 bytes named in the table.
    std::string const line = std::string(59, 'x') + "\n";

    struct Column {
        double idle;
        Latency read;
        Latency line;
    };
    // Braced initialisers are evaluated from left to right, so the idle run, the short reads and
    // the lines follow one another, each on a fresh Pty. The three readers are measured in turn as
    // well and never compete with each other for the processor.
    auto const measureAll = [&](Reader reader) {
        return Column{idleCpuPercent(reader, idle_seconds), latency(reader, five, false, samples),
                      latency(reader, line, true, samples)};
    };
    Column const serial = measureAll(Reader::Serial);
    Column const before = measureAll(Reader::ByteAtATime);
    Column const reference = measureAll(Reader::BitTimeLoop);

    std::printf("Serial timed read on a pseudo-terminal at 115200 baud (%d s idle, %d samples)\n\n",
                idle_seconds, samples);
    std::printf(
        "| measure | Serial (poll, reads ahead) | before (poll, byte at a time) | reference "
        "(bit-time sleeps) |\n");
    std::printf("|---|---|---|---|\n");
    std::printf("| idle wait, CPU (%% of a core) | %.2f | %.2f | %.2f |\n", serial.idle,
                before.idle, reference.idle);
    std::printf("| read 5 bytes, latency median (us) | %.1f | %.1f | %.1f |\n",
                serial.read.median_us, before.read.median_us, reference.read.median_us);
    std::printf("| read 5 bytes, latency p99 (us) | %.1f | %.1f | %.1f |\n", serial.read.p99_us,
                before.read.p99_us, reference.read.p99_us);
    std::printf("| readline 60 bytes, latency median (us) | %.1f | %.1f | %.1f |\n",
                serial.line.median_us, before.line.median_us, reference.line.median_us);
    std::printf("| readline 60 bytes, latency p99 (us) | %.1f | %.1f | %.1f |\n",
                serial.line.p99_us, before.line.p99_us, reference.line.p99_us);
    std::printf("\nreadline 60 bytes, median against the reference's: %.2f x (before: %.2f x)\n",
                serial.line.median_us / reference.line.median_us,
                before.line.median_us / reference.line.median_us);
    return 0;
}
