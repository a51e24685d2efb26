// Line reading side by side, in one run: every reader has a device of its own streaming 93-byte
// lines at 100 per second on a pseudo-terminal paced at 115200 baud (16-byte chunks, or byte by
// byte), and all of them read at the same time:
//   - Serial::readline (reads ahead);
//   - the same port reading one byte per read(2), as Serial did before its read-ahead;
//   - Boost.Asio's read_until on a serial_port (when built with Boost);
//   - pyserial's readline, in a python3 child (when python3 has the serial module);
//   - the floor: one ppoll and one read of all that is there per wake-up, lines split in place.
// Per reader: read(2) calls per line (the reading thread's syscr in /proc), CPU time of the reading
// thread (of the child for pyserial) as a share of one core, and latency from the device's write of
// a line's last byte to the line being returned. The CPU is also sampled window by window, and the
// ratio of two readers is the median of their ratios within a window: both ran under the same
// conditions of the machine then, and a window disturbed by something else on it does not count
// for more than one. Prints a Markdown table.
//
//   line_read_bench [--seconds S] [--rounds R] [--window-seconds W] [--pacing chunked|byte]

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include <devsim/PtyDevice.h>
#include <portlink/Serial.h>

#include <bench/BenchStats.h>
#include <bench/ByteAtATimeSerial.h>

#ifdef VELMORA_BENCH_WITH_ASIO
#include <boost/asio/io_context.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/serial_port.hpp>
#endif

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velmora::bench::processRunTime;
using velmora::bench::quantileMicros;
using velmora::bench::Ratio;
using velmora::bench::taskRunTime;
using velmora::bench::windowRatio;
using velmora::devsim::LinePacing;
using velmora::devsim::PtyDevice;

constexpr unsigned kBaud = 115200;
constexpr std::size_t kLineBytes = 93;
constexpr std::chrono::milliseconds kLinePeriod{10};
constexpr std::chrono::milliseconds kWarmUp{1000};

// "LINE,<sequence>," and filler up to 93 bytes with the line end.
std::string makeLine(uint32_t sequence) {
    char head[16];
    std::snprintf(head, sizeof head, "LINE,%08u,", sequence);
    std::string line = head;
    while (line.size() < kLineBytes - 2) {
        line += std::to_string(line.size() % 10);
        if (line.size() % 7 == 0 && line.size() < kLineBytes - 2) {
            line += ',';
        }
    }
    return line + "\r\n";
}

std::optional<uint32_t> sequenceOf(std::string const& line) {
    if (line.size() < 14 || line.compare(0, 5, "LINE,") != 0) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(std::strtoul(line.c_str() + 5, nullptr, 10));
}

// The device: one line per period, paced as a serial line; remembers when each line's last byte
// was written.
class LineFeeder : public PtyDevice {
public:
    explicit LineFeeder(LinePacing pacing) {
        setPacing(pacing);
        setWriteObserver([this](MessageId id, Clock::time_point at) {
            std::lock_guard<std::mutex> lock(mutex_);
            written_[id] = at;
        });
        setTickPeriod(kLinePeriod);
    }
    ~LineFeeder() override { stop(); }

    std::optional<Clock::time_point> lastByteAt(uint32_t sequence) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto const id = id_of_.find(sequence);
        if (id == id_of_.end()) {
            return std::nullopt;
        }
        auto const at = written_.find(id->second);
        if (at == written_.end()) {
            return std::nullopt;
        }
        return at->second;
    }

protected:
    void onInput(uint8_t const*, std::size_t) override {}
    void onTick(Clock::time_point) override {
        uint32_t const sequence = next_++;
        MessageId const id = send(makeLine(sequence));
        std::lock_guard<std::mutex> lock(mutex_);
        id_of_[sequence] = id;
    }

private:
    std::mutex mutex_;
    std::map<uint32_t, MessageId> id_of_;
    std::map<MessageId, Clock::time_point> written_;
    uint32_t next_ = 0;
};

using Line = std::pair<uint32_t, Clock::time_point>;  // sequence number, when it was returned

// One number from a /proc file of `key value` pairs, e.g. syscr in an io file.
long procValue(std::string const& file, std::string const& wanted) {
    std::ifstream in(file);
    std::string key;
    long value = 0;
    while (in >> key >> value) {
        if (key == wanted) {
            return value;
        }
    }
    return 0;
}

class LineReader {
public:
    virtual ~LineReader() = default;
    virtual bool open(std::string const& path) = 0;
    virtual std::optional<std::string> readLine() = 0;
    virtual void close() = 0;
};

class PortReader : public LineReader {
public:
    explicit PortReader(std::function<std::unique_ptr<velmora::portlink::ISerial>()> make)
        : make_(std::move(make)) {}
    bool open(std::string const& path) override {
        port_ = make_();
        port_->setPortName(path);
        port_->setBaudrate(kBaud);
        port_->setTimeout(1000ms);
        return port_->open();
    }
    std::optional<std::string> readLine() override {
        std::string line = port_->readline(256, '\n');
        if (line.empty()) {
            return std::nullopt;
        }
        return line;
    }
    void close() override { port_.reset(); }

private:
    std::function<std::unique_ptr<velmora::portlink::ISerial>()> make_;
    std::unique_ptr<velmora::portlink::ISerial> port_;
};

// One ppoll and one read of everything there per wake-up; lines are cut out of what was read.
class FloorReader : public LineReader {
public:
    bool open(std::string const& path) override {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            return false;
        }
        termios tio{};
        ::cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        ::cfsetspeed(&tio, B115200);
        ::tcsetattr(fd_, TCSANOW, &tio);
        ::tcflush(fd_, TCIFLUSH);
        pending_.clear();
        return true;
    }
    std::optional<std::string> readLine() override {
        for (;;) {
            auto const end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            pollfd pfd{fd_, POLLIN, 0};
            timespec const limit{1, 0};
            if (::ppoll(&pfd, 1, &limit, nullptr) <= 0) {
                return std::nullopt;
            }
            char buffer[4096];
            ssize_t const got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) {
                return std::nullopt;
            }
            pending_.append(buffer, static_cast<std::size_t>(got));
        }
    }
    void close() override {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
    std::string pending_;
};

#ifdef VELMORA_BENCH_WITH_ASIO
// What a C++ program without this library would write: synchronous read_until on a serial_port.
class AsioReader : public LineReader {
public:
    bool open(std::string const& path) override {
        boost::system::error_code error;
        port_.open(path, error);
        if (error) {
            return false;
        }
        port_.set_option(boost::asio::serial_port_base::baud_rate(kBaud), error);
        ::tcflush(port_.native_handle(), TCIFLUSH);
        buffer_.clear();
        return true;
    }
    std::optional<std::string> readLine() override {
        boost::system::error_code error;
        std::size_t const length =
            boost::asio::read_until(port_, boost::asio::dynamic_buffer(buffer_), '\n', error);
        if (error) {
            return std::nullopt;
        }
        std::string line = buffer_.substr(0, length - 1);
        buffer_.erase(0, length);
        return line;
    }
    void close() override {
        boost::system::error_code error;
        port_.close(error);
    }

private:
    boost::asio::io_context io_;
    boost::asio::serial_port port_{io_};
    std::string buffer_;
};
#endif

// A reader at work for the whole run, on a device of its own. Its CPU time and read calls are
// sampled from outside while it runs.
class Side {
public:
    explicit Side(std::string name) : name_(std::move(name)) {}
    virtual ~Side() = default;
    std::string const& name() const { return name_; }

    virtual bool start(std::string const& path, std::chrono::milliseconds run_for) = 0;
    virtual std::chrono::nanoseconds cpu() = 0;
    virtual long readCalls() = 0;
    // Ends the reading; the lines read, with the time each was returned.
    virtual std::vector<Line> finish() = 0;

private:
    std::string name_;
};

// A reader in a thread of its own, so that its CPU time and read calls are its alone.
class InProcessSide : public Side {
public:
    InProcessSide(std::string name, std::function<std::unique_ptr<LineReader>()> make)
        : Side(std::move(name)), make_(std::move(make)) {}
    ~InProcessSide() override { finish(); }

    bool start(std::string const& path, std::chrono::milliseconds /*run_for*/) override {
        stop_ = false;
        lines_.clear();
        std::promise<bool> opened;
        auto result = opened.get_future();
        thread_ = std::thread([this, path, &opened] { readAll(path, opened); });
        return result.get();
    }
    std::chrono::nanoseconds cpu() override { return taskRunTime(task_); }
    long readCalls() override { return procValue(task_ + "/io", "syscr:"); }
    std::vector<Line> finish() override {
        if (thread_.joinable()) {
            stop_ = true;
            thread_.join();
        }
        return std::move(lines_);
    }

private:
    void readAll(std::string const& path, std::promise<bool>& opened) {
        ::pthread_setname_np(::pthread_self(), name().substr(0, 15).c_str());
        task_ = "/proc/self/task/" + std::to_string(::syscall(SYS_gettid));
        auto reader = make_();
        bool const ok = reader->open(path);
        opened.set_value(ok);
        if (!ok) {
            return;
        }
        lines_.reserve(8192);
        while (!stop_) {
            auto const line = reader->readLine();
            auto const now = Clock::now();
            if (line) {
                if (auto const sequence = sequenceOf(*line)) {
                    lines_.emplace_back(*sequence, now);
                }
            }
        }
        reader->close();
    }

    std::function<std::unique_ptr<LineReader>()> make_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::string task_;  // set before start() returns
    std::vector<Line> lines_;
};

// pyserial in a python3 child, reading one long block.
class PyserialSide : public Side {
public:
    PyserialSide(std::string const& python, std::string const& script)
        : Side("pyserial `readline`") {
        int to_child[2];
        int from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
            return;
        }
        child_ = ::fork();
        if (child_ == 0) {
            ::dup2(to_child[0], 0);
            ::dup2(from_child[1], 1);
            ::execlp(python.c_str(), python.c_str(), script.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        to_ = ::fdopen(to_child[1], "w");
        from_ = ::fdopen(from_child[0], "r");
    }
    ~PyserialSide() override {
        if (to_ != nullptr) {
            std::fclose(to_);
        }
        if (from_ != nullptr) {
            std::fclose(from_);
        }
        if (child_ > 0) {
            ::waitpid(child_, nullptr, 0);
        }
    }

    bool start(std::string const& path, std::chrono::milliseconds run_for) override {
        if (to_ == nullptr || from_ == nullptr) {
            return false;
        }
        // No warm-up of its own: the run's warm-up is part of this one block.
        std::fprintf(to_, "%s 0 %.3f\n", path.c_str(),
                     std::chrono::duration<double>(run_for).count());
        std::fflush(to_);
        return true;
    }
    std::chrono::nanoseconds cpu() override { return processRunTime(child_); }
    long readCalls() override {
        return procValue("/proc/" + std::to_string(child_) + "/io", "syscr:");
    }
    std::vector<Line> finish() override {
        std::vector<Line> lines;
        if (from_ == nullptr) {
            return lines;
        }
        std::string reply;
        char chunk[4096];
        while (std::fgets(chunk, sizeof chunk, from_) != nullptr) {
            reply += chunk;
            if (!reply.empty() && reply.back() == '\n') {
                break;
            }
        }
        std::istringstream in(reply);
        long long cpu = 0;
        long long wall = 0;
        long reads = 0;
        std::size_t count = 0;
        if (!(in >> cpu >> wall >> reads >> count)) {
            return lines;
        }
        for (std::size_t i = 0; i < count; ++i) {
            uint32_t sequence = 0;
            long long at = 0;
            in >> sequence >> at;
            lines.emplace_back(sequence, Clock::time_point(std::chrono::nanoseconds(at)));
        }
        return lines;
    }

private:
    pid_t child_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

// What one side did between two samples.
struct Sample {
    std::chrono::nanoseconds cpu{0};
    long reads = 0;
};

struct Totals {
    std::vector<Sample> windows;  // per window, the difference to the one before
    std::size_t lines = 0;
    std::vector<std::chrono::nanoseconds> latency;

    std::chrono::nanoseconds cpu() const {
        std::chrono::nanoseconds total{0};
        for (auto const& window : windows) {
            total += window.cpu;
        }
        return total;
    }
    long reads() const {
        long total = 0;
        for (auto const& window : windows) {
            total += window.reads;
        }
        return total;
    }
};

// One side's CPU over another's, window by window.
std::optional<Ratio> ratioOver(Totals const& side, Totals const& base) {
    auto const cpuOf = [](Totals const& t) {
        std::vector<std::chrono::nanoseconds> cpu;
        for (auto const& window : t.windows) {
            cpu.push_back(window.cpu);
        }
        return cpu;
    };
    return windowRatio(cpuOf(side), cpuOf(base));
}

std::string showRatio(std::optional<Ratio> const& ratio) {
    if (!ratio) {
        return "-";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.2f (%.2f-%.2f)", ratio->median, ratio->low, ratio->high);
    return text;
}

std::string directoryOfThisProgram() {
    char path[4096] = {};
    ssize_t const n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    std::string const self(path, n > 0 ? static_cast<std::size_t>(n) : 0);
    auto const slash = self.rfind('/');
    return slash == std::string::npos ? "." : self.substr(0, slash);
}

// The first python3 that has pyserial: the one on the PATH, else the system's own (a Python
// environment manager may put another one first), or nothing.
std::string pythonWithPyserial() {
    for (std::string python : {"python3", "/usr/bin/python3"}) {
        if (std::system((python + " -c 'import serial' >/dev/null 2>&1").c_str()) == 0) {
            return python;
        }
    }
    return {};
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 40;
    int rounds = 5;
    double window_seconds = 1;
    LinePacing::Mode mode = LinePacing::Mode::Chunked;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) {
            seconds = std::max(1.0, std::atof(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--rounds") == 0) {
            rounds = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--window-seconds") == 0) {
            window_seconds = std::max(0.2, std::atof(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--pacing") == 0) {
            mode = std::strcmp(argv[i + 1], "byte") == 0 ? LinePacing::Mode::ByteByByte
                                                         : LinePacing::Mode::Chunked;
        }
    }
    spdlog::set_level(spdlog::level::off);
    std::string const load_before = loadAverage();

    // The order of the table; the first is ours, the second what it replaced, the last the floor.
    std::vector<std::unique_ptr<Side>> sides;
    sides.push_back(std::make_unique<InProcessSide>("`Serial::readline` (reads ahead)", [] {
        return std::make_unique<PortReader>(
            [] { return std::make_unique<velmora::portlink::Serial>(""); });
    }));
    sides.push_back(
        std::make_unique<InProcessSide>("`Serial::readline` before (byte at a time)", [] {
            return std::make_unique<PortReader>(
                [] { return std::make_unique<velmora::bench::ByteAtATimeSerial>(""); });
        }));
    std::optional<std::size_t> asio_side;
#ifdef VELMORA_BENCH_WITH_ASIO
    asio_side = sides.size();
    sides.push_back(std::make_unique<InProcessSide>("Boost.Asio `read_until`",
                                                    [] { return std::make_unique<AsioReader>(); }));
#endif
    std::string const script = directoryOfThisProgram() + "/line_read_pyserial.py";
    std::string const python = pythonWithPyserial();
    bool const have_pyserial = !python.empty() && ::access(script.c_str(), R_OK) == 0;
    if (have_pyserial) {
        sides.push_back(std::make_unique<PyserialSide>(python, script));
    }
    sides.push_back(
        std::make_unique<InProcessSide>("floor: one `ppoll` + one `read` per wake-up",
                                        [] { return std::make_unique<FloorReader>(); }));
    std::size_t const before = 1;
    std::size_t const floor_side = sides.size() - 1;

    std::vector<std::unique_ptr<LineFeeder>> feeders;
    for (std::size_t s = 0; s < sides.size(); ++s) {
        feeders.push_back(std::make_unique<LineFeeder>(LinePacing{mode, kBaud}));
        feeders.back()->start();
    }
    // Rounds: in each, every reader takes the next device and the next place in the order of
    // starting, so that where a reader happens to run (which this machine's CPU accounting
    // depends on) is the same for all of them over the run.
    auto const window = std::chrono::milliseconds(static_cast<long>(window_seconds * 1000));
    int const windows_per_round =
        std::max(1, static_cast<int>(std::lround(seconds / rounds / window_seconds)));
    auto const run_for = kWarmUp + window * windows_per_round + 500ms;
    std::vector<Totals> totals(sides.size());
    Clock::duration wall{0};
    std::size_t const n = sides.size();
    for (int round = 0; round < rounds; ++round) {
        // slot k (device k, started k-th) goes to side (k + round) % n
        std::vector<std::size_t> slot_of(n);
        for (std::size_t k = 0; k < n; ++k) {
            std::size_t const s = (k + static_cast<std::size_t>(round)) % n;
            slot_of[s] = k;
            if (!sides[s]->start(feeders[k]->devicePath(), run_for)) {
                std::fprintf(stderr, "%s: cannot read %s\n", sides[s]->name().c_str(),
                             feeders[k]->devicePath().c_str());
                return 1;
            }
        }
        std::this_thread::sleep_for(kWarmUp);

        auto const sampleAll = [&] {
            std::vector<Sample> now(n);
            for (std::size_t s = 0; s < n; ++s) {
                now[s] = Sample{sides[s]->cpu(), sides[s]->readCalls()};
            }
            return now;
        };
        auto const wall0 = Clock::now();
        auto last = sampleAll();
        for (int w = 1; w <= windows_per_round; ++w) {
            std::this_thread::sleep_until(wall0 + window * w);
            auto const now = sampleAll();
            for (std::size_t s = 0; s < n; ++s) {
                totals[s].windows.push_back(
                    Sample{now[s].cpu - last[s].cpu, now[s].reads - last[s].reads});
            }
            last = now;
        }
        auto const wall1 = Clock::now();
        wall += wall1 - wall0;

        for (std::size_t s = 0; s < n; ++s) {
            for (auto const& [sequence, at] : sides[s]->finish()) {
                if (at < wall0 || at >= wall1) {
                    continue;
                }
                ++totals[s].lines;
                if (auto const written = feeders[slot_of[s]]->lastByteAt(sequence)) {
                    totals[s].latency.push_back(at - *written);
                }
            }
        }
    }
    for (auto& feeder : feeders) {
        feeder->stop();
    }

    auto const perLine = [&](std::size_t s) {
        return totals[s].lines > 0
                   ? static_cast<double>(totals[s].reads()) / static_cast<double>(totals[s].lines)
                   : 0.0;
    };
    double const floor_reads = perLine(floor_side);
    std::printf(
        "Lines of %zu bytes, %lld per second, on pseudo-terminals paced at %u baud (%s), one "
        "device per reader, all readers at once for %.0f s in %d rounds (each reader on the next "
        "device and next in the order of starting) and windows of %.1f s; load average "
        "before %s, after %s. The CPU ratios are the median over the windows of the two readers' "
        "ratio within a window (range in brackets).\n\n",
        kLineBytes, static_cast<long long>(1s / kLinePeriod), kBaud,
        mode == LinePacing::Mode::Chunked ? "16-byte chunks" : "byte by byte",
        std::chrono::duration<double>(wall).count(), rounds, window_seconds, load_before.c_str(),
        loadAverage().c_str());
    std::printf(
        "| reader | lines | read calls per line | per wake-up | CPU, %% of a core | CPU / floor | "
        "CPU / Asio | CPU / before | latency median | p99 |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (std::size_t s = 0; s < sides.size(); ++s) {
        auto const& t = totals[s];
        if (t.lines == 0) {
            std::printf("| %s | 0 | - | - | - | - | - | - | - | - |\n", sides[s]->name().c_str());
            continue;
        }
        double const per_line = perLine(s);
        std::printf("| %s | %zu | %.1f | %.2f | %.2f | %s | %s | %s | %.0f µs | %.0f µs |\n",
                    sides[s]->name().c_str(), t.lines, per_line,
                    floor_reads > 0 ? per_line / floor_reads : 0.0,
                    100.0 * static_cast<double>(t.cpu().count()) /
                        static_cast<double>(
                            std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count()),
                    showRatio(ratioOver(t, totals[floor_side])).c_str(),
                    asio_side ? showRatio(ratioOver(t, totals[*asio_side])).c_str() : "-",
                    showRatio(ratioOver(t, totals[before])).c_str(), quantileMicros(t.latency, 0.5),
                    quantileMicros(t.latency, 0.99));
    }
    if (!have_pyserial) {
        std::printf("\n(pyserial left out: python3 with the serial module not found)\n");
    }
#ifndef VELMORA_BENCH_WITH_ASIO
    std::printf("\n(Boost.Asio left out: built without Boost)\n");
#endif
    return 0;
}
