// uwbd against emulated trackers and a local broker: latency from an emulator's last byte of a
// line to the subscriber, uwbd's CPU per second with 1, 4 and 8 trackers beside the CPU of merely
// reading the same lines with the port, uwbd's resident memory over a longer run, and what a bare
// client's publish of one line costs its sender at a tracker's rate.
//
//   uwbd_bench [--seconds S] [--trackers 1,4,8] [--repeat N] [--replugs N] [--rss-seconds S]
//              [--baselines 0]
//
// --repeat N measures each number of trackers N times, one row per run, then a row with the
// median of the runs' figures: a single run's latency tail is set as much by what else the
// machine schedules as by uwbd, so a figure to compare builds by takes several runs.
//
// --baselines 0 runs uwbd alone (no reading-alone processes and their trackers): with many
// trackers the baselines' own emulators and readers would take the machine's cores from uwbd.
//
// Every tracker streams four anchor groups at 100 Hz, paced at 115200 baud in 16-byte chunks as
// from a USB serial adapter. uwbd runs as its own process (its CPU is read from /proc), and so
// does the reading-alone baseline, at the same time on trackers of its own; the emulators and the
// subscriber run in this one.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include <devsim/RtlsEmulator.h>
#include <portlink/Serial.h>

#include <bench/BenchStats.h>
#include <tests/support/ChildProcess.h>
#include <tests/support/MosquittoBroker.h>
#include <tests/support/MqttSubscriber.h>
#include <tests/support/TempDir.h>
#include <tests/uwbd/UwbdProcess.h>

namespace {

using namespace std::chrono_literals;
using velmora::devsim::LinePacing;
using velmora::devsim::RtlsEmulator;
using Clock = std::chrono::steady_clock;
using velmora::bench::processRunTime;
using velmora::bench::Ratio;
using velmora::bench::windowRatio;

constexpr unsigned kBaud = 115200;

struct Options {
    int seconds = 10;
    std::vector<int> trackers{1, 4, 8};
    int rss_seconds = 0;
    int replugs = 5;
    int repeat = 1;
    bool baselines = true;
};

// One emulated tracker at 100 Hz with the time each message's last byte reached the line.
class Tracker {
public:
    explicit Tracker(uint32_t seed, std::string const& link = "")
        : emulator_(RtlsEmulator::Role::Tracker, seed) {
        auto settings = emulator_.settings();
        settings.update_time_ms = 10;
        settings.long_messages = true;
        settings.stream_enabled = true;
        emulator_.setSettings(settings);
        emulator_.setPacing({LinePacing::Mode::Chunked, kBaud});
        emulator_.setWriteObserver([this](RtlsEmulator::MessageId id, Clock::time_point at) {
            std::lock_guard<std::mutex> lock(mutex_);
            written_.emplace(id, at);
        });
        emulator_.start();
        if (!link.empty()) {
            emulator_.makeLink(link);
        }
    }

    // The serving thread ends before the members its observer writes to.
    ~Tracker() { emulator_.stop(); }

    std::string const& path() const { return emulator_.devicePath(); }
    void hangUp() { emulator_.hangUp(); }

    // Sequence number -> time its line's last byte was written.
    std::map<uint32_t, Clock::time_point> lastBytes() {
        std::map<uint32_t, Clock::time_point> out;
        auto const lines = emulator_.sentTrackerLines();
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto const& line : lines) {
            auto const it = written_.find(line.id);
            if (it != written_.end()) {
                out.emplace(line.sequence, it->second);
            }
        }
        return out;
    }

private:
    RtlsEmulator emulator_;
    std::mutex mutex_;
    std::map<RtlsEmulator::MessageId, Clock::time_point> written_;
};

long rssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

double percentOf(std::chrono::nanoseconds cpu, Clock::duration wall) {
    return 100.0 * static_cast<double>(cpu.count()) /
           static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count());
}

struct UwbdRun {
    double cpu_percent = 0;
    double reading_percent = 0;
    double publishing_percent = 0;  // reading and a bare publish per line
    Ratio uwbd_over_reading;
    Ratio publishing_over_reading;
    Ratio uwbd_over_publishing;
    double median_us = 0;
    double p99_us = 0;
    std::size_t published = 0;
    std::size_t sent = 0;
};

std::string writeConfig(velmora::tests::TempDir const& dir, int broker_port,
                        std::vector<std::unique_ptr<Tracker>> const& trackers) {
    std::string file = dir.path() + "/uwbd.toml";
    std::ofstream out(file);
    out << "[mqtt]\nhost = \"127.0.0.1\"\nport = " << broker_port << "\ntopic_prefix = \"bench\"\n";
    for (std::size_t i = 0; i < trackers.size(); ++i) {
        out << "\n[[device]]\nname = \"t" << i << "\"\nkind = \"rtls\"\nport = \"" << dir.path()
            << "/tracker-" << i << "\"\n";
    }
    return file;
}

// Each behind a link in `dir`, so that a uwbd left behind by an interrupted run finds nothing
// once the links are gone (a pseudo-terminal's number is soon reused).
std::vector<std::unique_ptr<Tracker>> makeTrackers(velmora::tests::TempDir const& dir, int count) {
    std::vector<std::unique_ptr<Tracker>> trackers;
    trackers.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        trackers.push_back(std::make_unique<Tracker>(static_cast<uint32_t>(i + 1),
                                                     dir.path() + "/tracker-" + std::to_string(i)));
    }
    return trackers;
}

// Device index and sequence number of a published position.
bool parsePosition(velmora::tests::MqttMessage const& message, std::size_t& device, uint32_t& seq) {
    auto const name = message.topic.find("/t");
    auto const at = message.payload.find("\"first_value\":");
    if (name == std::string::npos || at == std::string::npos) {
        return false;
    }
    device = std::stoul(message.topic.substr(name + 2));
    seq = static_cast<uint32_t>(std::stoul(message.payload.substr(at + 14)));
    return true;
}

bool waitForAll(velmora::tests::MqttSubscriber& subscriber, std::size_t devices) {
    return subscriber.waitFor(
        [&](auto const& messages) {
            std::vector<bool> seen(devices, false);
            std::size_t count = 0;
            for (auto const& message : messages) {
                std::size_t device = 0;
                uint32_t seq = 0;
                if (parsePosition(message, device, seq) && device < devices && !seen[device]) {
                    seen[device] = true;
                    ++count;
                }
            }
            return count == devices;
        },
        20s);
}

// A bare MQTT 3.1.1 connection: CONNECT, then one QoS 0 PUBLISH per call, each one write. No
// library and nothing else: the least that publishing a line can cost.
class BarePublisher {
public:
    BarePublisher() = default;
    ~BarePublisher() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    BarePublisher(BarePublisher const&) = delete;
    BarePublisher& operator=(BarePublisher const&) = delete;

    bool connect(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int const one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            return false;
        }
        // Protocol "MQTT" level 4, clean session, no keep-alive, client id "bare-<pid>".
        std::string const id = "bare-" + std::to_string(::getpid());
        std::string body{0, 4, 'M', 'Q', 'T', 'T', 4, 2, 0, 0};
        body += lengthPrefixed(id);
        if (!send(0x10, body)) {
            return false;
        }
        unsigned char connack[4] = {};
        return ::recv(fd_, connack, sizeof connack, MSG_WAITALL) == 4 && connack[0] == 0x20 &&
               connack[3] == 0;
    }

    void publish(std::string const& topic, std::string const& payload) {
        std::lock_guard<std::mutex> lock(mutex_);
        send(0x30, lengthPrefixed(topic) + payload);
    }

private:
    static std::string lengthPrefixed(std::string const& text) {
        return std::string{static_cast<char>(text.size() >> 8),
                           static_cast<char>(text.size() & 0xff)} +
               text;
    }

    // Fixed header (type, remaining length as a variable-length integer), then the body.
    bool send(unsigned char type, std::string const& body) {
        std::string packet(1, static_cast<char>(type));
        std::size_t length = body.size();
        do {
            unsigned char digit = length % 128;
            length /= 128;
            packet += static_cast<char>(length > 0 ? digit | 0x80 : digit);
        } while (length > 0);
        packet += body;
        return ::write(fd_, packet.data(), packet.size()) == static_cast<ssize_t>(packet.size());
    }

    int fd_ = -1;
    std::mutex mutex_;
};

// Reads every port given line by line with a Serial, one thread each, for `seconds`; with a
// broker's port, also publishes each line as it is (BarePublisher). The baselines, each run as a
// process of its own as uwbd is. (In this process their wake-ups would be cheaper than uwbd's: a
// thread woken by an emulator thread of the same process skips the switch of address space that
// a wake-up across processes costs.)
int readLinesAlone(int seconds, int broker_port, std::vector<std::string> const& paths) {
    spdlog::set_level(spdlog::level::off);
    static BarePublisher publisher;
    if (broker_port > 0 && !publisher.connect(broker_port)) {
        std::fprintf(stderr, "cannot connect to the broker at port %d\n", broker_port);
        std::_Exit(1);
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::thread([path = paths[i], i, broker_port] {
            velmora::portlink::Serial port(path);
            port.setBaudrate(kBaud);
            port.setTimeout(1000ms);
            if (!port.open()) {
                std::fprintf(stderr, "cannot open %s\n", path.c_str());
                std::_Exit(1);
            }
            std::string const topic = "bare/t" + std::to_string(i) + "/line";
            for (;;) {
                std::string const line = port.readline(256, '\n');
                if (broker_port > 0 && !line.empty()) {
                    publisher.publish(topic, line);
                }
            }
        }).detach();
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    std::_Exit(0);
}

// What one publish costs the thread that sends it, at a tracker's rate and at a hundred times
// that: a thread woken every `period` publishes a tracker line with the bare client on every
// other wake-up, and the CPU of the two kinds of wake-up is summed apart, so that both are taken
// under the same conditions. The difference is the send; on a loopback connection the kernel
// delivers the segment and wakes the broker within the sender's call.
struct PublishCost {
    double wake_us = 0;
    double publish_us = 0;  // beyond the wake-up
};

PublishCost measurePublishCost(int broker_port, std::chrono::microseconds period, int wakes) {
    BarePublisher publisher;
    if (!publisher.connect(broker_port)) {
        std::fprintf(stderr, "cannot connect to the broker at port %d\n", broker_port);
        std::exit(1);
    }
    std::string const line(93, 'x');  // as long as a tracker line with four anchor groups
    std::chrono::nanoseconds spent[2]{};
    auto next = Clock::now();
    for (int i = 0; i < wakes; ++i) {
        auto const before = velmora::bench::threadCpuTime();
        next += period;
        std::this_thread::sleep_until(next);
        bool const publishing = i % 2 == 1;
        if (publishing) {
            publisher.publish("cost/line", line);
        }
        spent[publishing ? 1 : 0] += velmora::bench::threadCpuTime() - before;
    }
    int const per_half = wakes / 2;
    auto const micros = [&](std::chrono::nanoseconds total) {
        return std::chrono::duration<double, std::micro>(total).count() / per_half;
    };
    PublishCost cost;
    cost.wake_us = micros(spent[0]);
    cost.publish_us = micros(spent[1]) - cost.wake_us;
    return cost;
}

// A baseline in a child process (readLinesAlone) on trackers of its own.
std::unique_ptr<velmora::tests::ChildProcess> startReader(
    std::vector<std::unique_ptr<Tracker>> const& trackers, int seconds, int broker_port) {
    std::vector<std::string> argv{"/proc/self/exe", "--read-lines-alone", std::to_string(seconds),
                                  std::to_string(broker_port)};
    for (auto const& tracker : trackers) {
        argv.push_back(tracker->path());
    }
    velmora::tests::ChildOptions quiet;
    quiet.capture_output = false;
    return std::make_unique<velmora::tests::ChildProcess>(argv, quiet);
}

UwbdRun measureUwbd(velmora::tests::MosquittoBroker& broker, int count, int seconds,
                    int rss_seconds, bool baselines = true) {
    velmora::tests::TempDir dir;
    auto trackers = makeTrackers(dir, count);
    velmora::tests::TempDir reader_dir;
    velmora::tests::TempDir publishing_dir;
    std::vector<std::unique_ptr<Tracker>> reader_trackers;
    std::vector<std::unique_ptr<Tracker>> publishing_trackers;
    std::unique_ptr<velmora::tests::ChildProcess> reader;
    std::unique_ptr<velmora::tests::ChildProcess> publishing;
    if (baselines) {
        reader_trackers = makeTrackers(reader_dir, count);
        reader = startReader(reader_trackers, seconds + rss_seconds + 60, 0);
        publishing_trackers = makeTrackers(publishing_dir, count);
        publishing = startReader(publishing_trackers, seconds + rss_seconds + 60, broker.port());
    }
    velmora::tests::MqttSubscriber subscriber(broker.port(), "bench/+/position");
    // The bare publisher's lines are delivered too, so that the broker forwards as much for it as
    // for uwbd and the machine around both is as busy.
    velmora::tests::MqttSubscriber bare_subscriber(broker.port(), "bare/#");
    velmora::tests::UwbdProcess uwbd({"--config", writeConfig(dir, broker.port(), trackers)},
                                     dir.path() + "/uwbd.log");
    if (!waitForAll(subscriber, trackers.size())) {
        std::fprintf(stderr, "uwbd did not publish every tracker:\n%s\n", uwbd.log().c_str());
        std::exit(1);
    }
    std::this_thread::sleep_for(1s);

    // uwbd and the baselines side by side, in windows of a second: the ratios of each window are
    // taken under the same conditions of the machine, and their medians are reported.
    std::vector<pid_t> pids{uwbd.pid()};
    if (baselines) {
        pids.push_back(reader->pid());
        pids.push_back(publishing->pid());
    }
    std::vector<std::vector<std::chrono::nanoseconds>> windows(pids.size());
    std::vector<std::chrono::nanoseconds> first(pids.size());
    std::vector<std::chrono::nanoseconds> last(pids.size());
    auto const wall0 = Clock::now();
    for (std::size_t p = 0; p < pids.size(); ++p) {
        first[p] = last[p] = processRunTime(pids[p]);
    }
    for (int window = 0; window < seconds; ++window) {
        std::this_thread::sleep_until(wall0 + std::chrono::seconds(window + 1));
        for (std::size_t p = 0; p < pids.size(); ++p) {
            auto const now = processRunTime(pids[p]);
            windows[p].push_back(now - last[p]);
            last[p] = now;
        }
    }
    auto const wall = Clock::now() - wall0;
    UwbdRun run;
    run.cpu_percent = percentOf(last[0] - first[0], wall);
    if (baselines) {
        run.reading_percent = percentOf(last[1] - first[1], wall);
        run.publishing_percent = percentOf(last[2] - first[2], wall);
        run.uwbd_over_reading = windowRatio(windows[0], windows[1]).value_or(Ratio{});
        run.publishing_over_reading = windowRatio(windows[2], windows[1]).value_or(Ratio{});
        run.uwbd_over_publishing = windowRatio(windows[0], windows[2]).value_or(Ratio{});
    }

    if (rss_seconds > 0) {
        long const start = rssKiB(uwbd.pid());
        std::printf("uwbd resident memory with %d trackers: %ld KiB after %d s\n", count, start,
                    seconds + 1);
        for (int elapsed = 0; elapsed < rss_seconds; elapsed += 60) {
            std::this_thread::sleep_for(std::chrono::seconds(std::min(60, rss_seconds - elapsed)));
            std::printf("  %ld KiB after %d s more\n", rssKiB(uwbd.pid()),
                        std::min(elapsed + 60, rss_seconds));
            std::fflush(stdout);
        }
    }

    uwbd.signal(SIGTERM);
    uwbd.waitForExit(10s);

    // Frames whose last byte was written within the measured window.
    auto const wall1 = wall0 + wall;
    auto const inWindow = [&](Clock::time_point at) { return at >= wall0 && at < wall1; };
    std::vector<std::map<uint32_t, Clock::time_point>> written;
    for (auto& tracker : trackers) {
        written.push_back(tracker->lastBytes());
        for (auto const& [seq, at] : written.back()) {
            run.sent += inWindow(at) ? 1 : 0;
        }
    }
    std::vector<std::chrono::nanoseconds> latencies;
    for (auto const& message : subscriber.messages()) {
        std::size_t device = 0;
        uint32_t seq = 0;
        if (!parsePosition(message, device, seq) || device >= written.size()) {
            continue;
        }
        auto const it = written[device].find(seq);
        if (it != written[device].end() && inWindow(it->second)) {
            ++run.published;
            latencies.push_back(message.received_at - it->second);
        }
    }
    run.median_us = velmora::bench::quantileMicros(latencies, 0.5);
    run.p99_us = velmora::bench::quantileMicros(latencies, 0.99);
    return run;
}

// Time from a tracker appearing again on its link (a re-plug) to its first published frame.
std::vector<std::chrono::nanoseconds> measureReplug(velmora::tests::MosquittoBroker& broker,
                                                    int replugs) {
    velmora::tests::TempDir dir;
    std::string const link = dir.path() + "/tracker";
    auto tracker = std::make_unique<Tracker>(1, link);
    std::string const file = dir.path() + "/uwbd.toml";
    std::ofstream(file) << "[mqtt]\nhost = \"127.0.0.1\"\nport = " << broker.port()
                        << "\ntopic_prefix = \"replug\"\n\n[[device]]\nname = \"t0\"\nkind = "
                           "\"rtls\"\nport = \""
                        << link << "\"\n";
    velmora::tests::MqttSubscriber subscriber(broker.port(), "replug/#");
    velmora::tests::UwbdProcess uwbd({"--config", file}, dir.path() + "/uwbd.log");
    auto const count = [](std::vector<velmora::tests::MqttMessage> const& messages,
                          std::string const& words) {
        std::size_t n = 0;
        for (auto const& message : messages) {
            n += message.payload.find(words) != std::string::npos ? 1 : 0;
        }
        return n;
    };
    std::string const lost_state = "\"state\":\"lost\"";
    std::vector<std::chrono::nanoseconds> delays;
    for (int i = 0; i < replugs; ++i) {
        std::size_t const lost = count(subscriber.messages(), lost_state);
        tracker->hangUp();
        if (!subscriber.waitFor(
                [&](auto const& messages) { return count(messages, lost_state) > lost; }, 10s)) {
            std::fprintf(stderr, "uwbd did not notice the hang-up:\n%s\n", uwbd.log().c_str());
            std::exit(1);
        }
        tracker.reset();
        // Somewhere within uwbd's once-a-second retry.
        std::this_thread::sleep_for(std::chrono::milliseconds(137 * (i + 1) % 1000));
        std::size_t const before = subscriber.messages().size();
        auto const plugged = Clock::now();
        tracker = std::make_unique<Tracker>(static_cast<uint32_t>(i + 2), link);
        bool const back = subscriber.waitFor(
            [&](auto const& messages) {
                for (std::size_t k = before; k < messages.size(); ++k) {
                    if (messages[k].topic == "replug/t0/position") {
                        return true;
                    }
                }
                return false;
            },
            10s);
        if (!back) {
            std::fprintf(stderr, "no frame after the re-plug:\n%s\n", uwbd.log().c_str());
            std::exit(1);
        }
        auto const messages = subscriber.messages();
        for (std::size_t k = before; k < messages.size(); ++k) {
            if (messages[k].topic == "replug/t0/position") {
                delays.push_back(messages[k].received_at - plugged);
                break;
            }
        }
    }
    uwbd.signal(SIGTERM);
    uwbd.waitForExit(10s);
    return delays;
}

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string const name = argv[i];
        std::string const value = argv[i + 1];
        if (name == "--seconds") {
            options.seconds = std::stoi(value);
        } else if (name == "--replugs") {
            options.replugs = std::stoi(value);
        } else if (name == "--repeat") {
            options.repeat = std::max(1, std::stoi(value));
        } else if (name == "--baselines") {
            options.baselines = value != "0";
        } else if (name == "--rss-seconds") {
            options.rss_seconds = std::stoi(value);
        } else if (name == "--trackers") {
            options.trackers.clear();
            std::stringstream in(value);
            for (std::string item; std::getline(in, item, ',');) {
                options.trackers.push_back(std::stoi(item));
            }
        } else {
            std::fprintf(stderr,
                         "usage: uwbd_bench [--seconds S] [--trackers 1,4,8] [--repeat N] "
                         "[--replugs N] [--rss-seconds S] [--baselines 0]\n");
            std::exit(2);
        }
    }
    return options;
}

}  // namespace

// An exception that gets this far is a bug of the bench's own, to end the run loudly.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
    if (argc > 3 && std::string(argv[1]) == "--read-lines-alone") {
        return readLinesAlone(std::atoi(argv[2]), std::atoi(argv[3]),
                              std::vector<std::string>(argv + 4, argv + argc));
    }
    Options const options = parseOptions(argc, argv);
    signal(SIGPIPE, SIG_IGN);
    velmora::tests::MosquittoBroker broker;
    std::printf(
        "CPU, %% of a core: uwbd; a process that merely reads as many trackers (reading); one that "
        "reads them and publishes each line with a bare MQTT client (reading + send). Ratios: "
        "median of %d windows of 1 s (range).\n\n"
        "| trackers | published / sent | latency median | p99 | uwbd | reading | reading + send | "
        "uwbd / reading | (reading + send) / reading | uwbd / (reading + send) |\n"
        "|---|---|---|---|---|---|---|---|---|---|\n",
        options.seconds);
    auto const show = [](Ratio const& ratio) {
        char text[48];
        std::snprintf(text, sizeof text, "%.2f x (%.2f-%.2f)", ratio.median, ratio.low, ratio.high);
        return std::string(text);
    };
    auto const median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        std::size_t const n = values.size();
        return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    };
    for (int const count : options.trackers) {
        std::vector<double> medians, p99s, cpus;
        std::size_t published = 0;
        std::size_t sent = 0;
        for (int repeat = 0; repeat < options.repeat; ++repeat) {
            UwbdRun const run = measureUwbd(broker, count, options.seconds, 0, options.baselines);
            std::printf(
                "| %d | %zu / %zu | %.0f µs | %.0f µs | %.2f %% | %.2f %% | %.2f %% | %s | %s | %s "
                "|\n",
                count, run.published, run.sent, run.median_us, run.p99_us, run.cpu_percent,
                run.reading_percent, run.publishing_percent, show(run.uwbd_over_reading).c_str(),
                show(run.publishing_over_reading).c_str(), show(run.uwbd_over_publishing).c_str());
            std::fflush(stdout);
            medians.push_back(run.median_us);
            p99s.push_back(run.p99_us);
            cpus.push_back(run.cpu_percent);
            published += run.published;
            sent += run.sent;
        }
        if (options.repeat > 1) {
            std::printf(
                "| %d, median of %d runs | %zu / %zu | %.0f µs | %.0f µs | %.2f %% | | | | | |\n",
                count, options.repeat, published, sent, median(medians), median(p99s),
                median(cpus));
            std::fflush(stdout);
        }
    }
    if (options.replugs > 0) {
        auto delays = measureReplug(broker, options.replugs);
        std::sort(delays.begin(), delays.end());
        std::printf(
            "re-plug to first published frame over %d re-plugs: median %.0f ms, "
            "max %.0f ms\n",
            options.replugs, velmora::bench::quantileMicros(delays, 0.5) / 1000.0,
            velmora::bench::quantileMicros(delays, 1.0) / 1000.0);
        std::fflush(stdout);
    }
    {
        velmora::tests::MqttSubscriber subscriber(broker.port(), "cost/#");
        auto const slow = measurePublishCost(broker.port(), 10ms, 1000);
        auto const fast = measurePublishCost(broker.port(), 100us, 20000);
        std::printf(
            "one publish of a tracker line with the bare client costs its sender %.0f µs of CPU at "
            "100 a second, %.0f µs at 10000 a second (a wake-up alone: %.0f µs, %.0f µs)\n",
            slow.publish_us, fast.publish_us, slow.wake_us, fast.wake_us);
        std::fflush(stdout);
    }
    if (options.rss_seconds > 0) {
        measureUwbd(broker, options.trackers.back(), options.seconds, options.rss_seconds);
    }
    return 0;
}
