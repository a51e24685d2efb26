// The master beacon driver against the beacon emulator paced at 115200 baud (16-byte chunks, as a
// USB adapter delivers them), in both output modes:
//   - latency from the last byte of a position report on the line to the return of process();
//   - positions per second when the beacon reports as fast as the line allows;
//   - CPU time of the reading thread per second at 50 reports per second.
// Prints a Markdown table. Usage: tandry_bench [seconds-per-measurement] (default 5).

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include <devsim/BeaconEmulator.h>
#include <portlink/Serial.h>
#include <tandry/TandryMasterBeacon.h>

namespace {

using velmora::PolarPoint2D;
using velmora::TandryMasterBeacon;
using velmora::devsim::BeaconEmulator;
using velmora::devsim::LinePacing;
using Clock = std::chrono::steady_clock;

// One emulator, one port and one driver, in the wanted output mode, with no reports yet.
struct Rig {
    explicit Rig(bool binary) {
        LinePacing pacing;
        pacing.mode = LinePacing::Mode::Chunked;
        pacing.baud = 115200;
        emulator.setPacing(pacing);
        emulator.start();
        port = std::make_shared<velmora::portlink::Serial>(emulator.devicePath());
        port->setBaudrate(115200);
        port->setTimeout(std::chrono::milliseconds(200));
        if (!port->open()) {
            std::fprintf(stderr, "cannot open %s\n", emulator.devicePath().c_str());
            std::exit(1);
        }
        beacon = std::make_unique<TandryMasterBeacon>(port);
        bool const switched = binary ? beacon->printoutModeBin() : beacon->printoutModeText();
        if (!switched) {
            std::fprintf(stderr, "mode switch failed\n");
            std::exit(1);
        }
    }

    BeaconEmulator emulator;
    std::shared_ptr<velmora::portlink::Serial> port;
    std::unique_ptr<TandryMasterBeacon> beacon;
};

double cpuSecondsOfThisThread() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    auto const index =
        static_cast<std::size_t>(std::lround(p * static_cast<double>(values.size() - 1)));
    return values[index];
}

struct Latency {
    double median_us = 0.0;
    double p99_us = 0.0;
    std::size_t samples = 0;
    std::size_t failures = 0;
};

Latency measureLatency(bool binary, double seconds) {
    Rig rig(binary);
    double const rate = 100.0;
    auto const reports = static_cast<std::size_t>(rate * seconds);
    std::vector<Clock::time_point> returned;
    returned.reserve(reports);
    Latency result;
    rig.emulator.setReportRate(rate);
    PolarPoint2D point;
    while (returned.size() < reports) {
        bool const ok = rig.beacon->process(point);
        auto const now = Clock::now();
        if (ok) {
            returned.push_back(now);
        } else if (++result.failures > 10) {
            break;
        }
    }
    rig.emulator.setReportRate(0);
    auto const sent = rig.emulator.sentPositions();
    std::vector<double> latencies;
    for (std::size_t i = 0; i < returned.size() && i < sent.size(); ++i) {
        if (sent[i].last_byte_at) {
            latencies.push_back(
                std::chrono::duration<double, std::micro>(returned[i] - *sent[i].last_byte_at)
                    .count());
        }
    }
    result.samples = latencies.size();
    result.median_us = percentile(latencies, 0.5);
    result.p99_us = percentile(latencies, 0.99);
    return result;
}

double measureThroughput(bool binary, double seconds) {
    Rig rig(binary);
    rig.emulator.setReportRate(10000.0);  // faster than the line: every report the line allows
    PolarPoint2D point;
    std::size_t positions = 0;
    auto const start = Clock::now();
    auto const until = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) {
        positions += rig.beacon->process(point) ? 1 : 0;
    }
    double const elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    rig.emulator.setReportRate(0);
    return static_cast<double>(positions) / elapsed;
}

// CPU of the reading thread per wall-clock second, in percent of one core.
double measureCpu(bool binary, double seconds) {
    Rig rig(binary);
    rig.emulator.setReportRate(50.0);
    PolarPoint2D point;
    rig.beacon->process(point);  // in step with the reports before the clock starts
    double const cpu_start = cpuSecondsOfThisThread();
    auto const start = Clock::now();
    auto const until = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) {
        rig.beacon->process(point);
    }
    double const cpu = cpuSecondsOfThisThread() - cpu_start;
    double const elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    rig.emulator.setReportRate(0);
    return 100.0 * cpu / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    double const seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    spdlog::set_level(spdlog::level::warn);

    std::printf(
        "| mode | latency median (µs) | latency p99 (µs) | samples | positions/s (line-limited) "
        "| CPU at 50 reports/s (%% of a core) |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (bool const binary : {true, false}) {
        Latency const latency = measureLatency(binary, seconds);
        double const throughput = measureThroughput(binary, seconds);
        double const cpu = measureCpu(binary, seconds);
        std::printf("| %s | %.0f | %.0f | %zu | %.0f | %.3f |\n", binary ? "binary" : "text",
                    latency.median_us, latency.p99_us, latency.samples, throughput, cpu);
        if (latency.failures > 0) {
            std::printf("(%s: %zu failed reads during the latency run)\n",
                        binary ? "binary" : "text", latency.failures);
        }
    }
    return 0;
}
