// uwbd's control socket: what watchers cost uwbd, and how much longer an operation takes through
// uwbd than on the port.
//
//   control_bench [--seconds S] [--rounds N] [--watchers W] [--operations K]
//
// CPU: uwbd serves one tracker streaming at 100 Hz (four anchor groups, paced at 115200 baud);
// its CPU (from /proc) is measured over S seconds with no watcher, then with W watchers of that
// tracker (each a thread here reading its socket as fast as it can and counting frames without
// parsing them), N rounds taken in turn; the figure is the ratio of the medians. The control
// socket's thread is measured on its own too. The watchers' frames are counted against what was
// published.
//
// Operations: `rtls config` and `rtls set update-time 100` through uwbd (uwbctl --uwbd) and on the
// port (uwbctl --port) of a second tracker that streams the same way, K times each, taken in turn;
// each is the whole uwbctl run as a user sees it. Through uwbd the tracker's stream is paused for
// the exchange and the setting is read back; on the port `rtls config` quiets the stream too,
// while a setting is sent into the stream as it is.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include <bench/BenchStats.h>
#include <bench/StreamingTracker.h>
#include <tests/support/ChildProcess.h>
#include <tests/support/MosquittoBroker.h>
#include <tests/support/TempDir.h>
#include <tests/uwbd/UwbdProcess.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Many short rounds: the machine's own drift then falls on both halves alike.
struct Options {
    double seconds = 2;
    int rounds = 21;
    int watchers = 10;
    int operations = 10;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0
                          : values[std::min(values.size() - 1,
                                            static_cast<std::size_t>(share * values.size()))];
}

// uwbd's CPU in % of a core over `seconds`, with `watchers` reading the tracker meanwhile.
// A watcher as light as a client can be, so that its own work on this 2-core machine does not
// slow uwbd down and count as uwbd's: it reads its socket as fast as it can and counts the frames
// by their type's text, without parsing them.
void watchFrames(std::string const& socket, std::atomic<bool> const& stop,
                 std::atomic<uint64_t>& frames) {
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return;
    }
    std::string const request = R"({"request":"watch","device":"tag1"})"
                                "\n";
    [[maybe_unused]] auto const sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string_view const marker = R"("type":"tracker_frame")";
    std::vector<char> buffer(1 << 16);
    std::string carried;  // the end of the last read, where a marker may have been cut
    while (!stop.load()) {
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, 100) <= 0) {
            continue;
        }
        ssize_t const n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0) {
            break;
        }
        carried.append(buffer.data(), static_cast<std::size_t>(n));
        for (auto at = carried.find(marker); at != std::string::npos;
             at = carried.find(marker, at + marker.size())) {
            frames.fetch_add(1);
        }
        carried.erase(0, carried.size() - std::min(carried.size(), marker.size() - 1));
    }
    ::close(fd);
}

struct Cpu {
    double uwbd = 0;     // % of a core, all of uwbd's threads
    double control = 0;  // of which the control socket's thread
};

Cpu cpuWith(pid_t uwbd, std::string const& socket, int watchers, double seconds,
            uint64_t& frames_seen) {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> frames{0};
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(watchers));
    for (int i = 0; i < watchers; ++i) {
        threads.emplace_back([&] { watchFrames(socket, stop, frames); });
    }
    std::this_thread::sleep_for(500ms);  // every watcher is in
    frames.store(0);
    auto const before = velmora::bench::processRunTime(uwbd);
    auto const control_before = velmora::bench::processRunTime(uwbd, "uwbd-control");
    auto const start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    auto const spent = velmora::bench::processRunTime(uwbd) - before;
    auto const control_spent =
        velmora::bench::processRunTime(uwbd, "uwbd-control") - control_before;
    auto const wall = Clock::now() - start;
    frames_seen = frames.load();
    stop.store(true);
    for (auto& thread : threads) {
        thread.join();
    }
    auto const share = [&](std::chrono::nanoseconds busy) {
        return 100.0 * static_cast<double>(busy.count()) /
               static_cast<double>(
                   std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count());
    };
    return {share(spent), share(control_spent)};
}

double millisecondsOf(std::vector<std::string> const& argv) {
    auto const start = Clock::now();
    auto const result = velmora::tests::runChild(argv);
    double const ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (result.status != 0) {
        // Counted apart; the run goes on, so that uwbd and the broker are stopped at the end.
        std::fprintf(stderr, "control_bench: %s: %s", argv[1].c_str(), result.err.c_str());
        return -1;
    }
    return ms;
}

}  // namespace

int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
    Options options;
    CLI::App app{"uwbd's control socket: the CPU of watchers, an operation through uwbd"};
    app.add_option("--seconds", options.seconds, "Seconds a round")->capture_default_str();
    app.add_option("--rounds", options.rounds, "Rounds, each alone then watched")
        ->capture_default_str();
    app.add_option("--watchers", options.watchers, "Watchers of the tracker")
        ->capture_default_str();
    app.add_option("--operations", options.operations, "Runs of each uwbctl command")
        ->capture_default_str();
    CLI11_PARSE(app, argc, argv);
    velmora::tests::TempDir dir;
    velmora::tests::MosquittoBroker broker;
    std::string const socket = dir.path() + "/control.sock";
    auto served = velmora::bench::streamingTracker(dir.path() + "/tag1", 10, 7);
    auto direct = velmora::bench::streamingTracker(dir.path() + "/free", 10, 7);
    std::string const config = dir.path() + "/uwbd.toml";
    std::ofstream(config) << "[mqtt]\nhost = \"127.0.0.1\"\nport = " << broker.port()
                          << "\n[control]\nsocket = \"" << socket << "\"\n[[device]]\nname = "
                          << "\"tag1\"\nkind = \"rtls\"\nport = \"" << dir.path() << "/tag1\"\n";
    velmora::tests::UwbdProcess uwbd({"--config", config}, dir.path() + "/uwbd.log");
    if (!uwbd.waitForLog("tag1: online", 15s)) {
        std::fprintf(stderr, "control_bench: uwbd did not come online:\n%s", uwbd.log().c_str());
        return 1;
    }
    std::this_thread::sleep_for(1s);

    std::printf("uwbd CPU, %% of a core, one tracker at 100 Hz, %.0f s a round:\n",
                options.seconds);
    std::vector<double> alone, watched, control;
    uint64_t seen = 0;
    for (int round = 0; round < options.rounds; ++round) {
        uint64_t none = 0;
        alone.push_back(cpuWith(uwbd.pid(), socket, 0, options.seconds, none).uwbd);
        Cpu const with = cpuWith(uwbd.pid(), socket, options.watchers, options.seconds, seen);
        watched.push_back(with.uwbd);
        control.push_back(with.control);
        std::printf(
            "  round %d: no watcher %.2f %%, %d watchers %.2f %% (control thread %.2f %%; %.0f "
            "frames a second to each watcher)\n",
            round + 1, alone.back(), options.watchers, watched.back(), control.back(),
            static_cast<double>(seen) / options.watchers / options.seconds);
    }
    double const ratio = median(watched) / median(alone);
    std::printf("  median: %.2f %% alone, %.2f %% with %d watchers: %.2f x\n", median(alone),
                median(watched), options.watchers, ratio);
    // Each round's two halves are taken a few seconds apart, so their ratio is less swayed by
    // the machine's load drifting over the run.
    std::vector<double> paired;
    for (std::size_t i = 0; i < alone.size(); ++i) {
        if (alone[i] > 0) {
            paired.push_back(watched[i] / alone[i]);
        }
    }
    std::printf("  median of the rounds' own ratios: %.2f x\n", median(paired));
    // Nearly all that watchers add to uwbd's work is on the control thread (the reading thread
    // only queues each message once); its share is steadier than the difference of two totals.
    std::printf("  control thread with %d watchers: %.2f %%, alone + that: %.2f x\n",
                options.watchers, median(control),
                (median(alone) + median(control)) / median(alone));

    std::vector<std::string> const through{UWBCTL_PATH, "--uwbd", socket, "--device", "tag1"};
    std::vector<std::string> const on_port{UWBCTL_PATH, "--port", dir.path() + "/free"};
    std::printf("\nuwbctl run time, ms, %d runs each (median, 90th percentile):\n",
                options.operations);
    for (auto const& command :
         std::vector<std::vector<std::string>>{{"rtls", "config"},
                                               {"rtls", "set", "update-time", "100"},
                                               {"rtls", "set", "led", "on"}}) {
        std::vector<double> by_uwbd, by_port;
        for (int i = 0; i < options.operations; ++i) {
            auto a = through;
            a.insert(a.end(), command.begin(), command.end());
            auto b = on_port;
            b.insert(b.end(), command.begin(), command.end());
            double const through_ms = millisecondsOf(a);
            double const port_ms = millisecondsOf(b);
            if (through_ms >= 0) {
                by_uwbd.push_back(through_ms);
            }
            if (port_ms >= 0) {
                by_port.push_back(port_ms);
            }
        }
        std::string name;
        for (auto const& word : command) {
            name += (name.empty() ? "" : " ") + word;
        }
        std::printf(
            "  %-28s through uwbd %6.1f / %6.1f (%zu of %d done), on the port %6.1f / "
            "%6.1f (%zu of %d done): %+.1f ms\n",
            name.c_str(), median(by_uwbd), percentile(by_uwbd, 0.9), by_uwbd.size(),
            options.operations, median(by_port), percentile(by_port, 0.9), by_port.size(),
            options.operations, median(by_uwbd) - median(by_port));
    }
    uwbd.signal(SIGTERM);
    uwbd.waitForExit(5s);
    return 0;
}
