// uwbd over TLS beside plain TCP, in one run: uwbd's CPU and the publish latency with 1 and 8
// trackers at 100 Hz, against one local broker with both listeners.
//
//   uwbd_tls_bench [--seconds S] [--trackers 1,8] [--rounds N]
//
// The broker's TLS listener requires a client certificate (the test PKI of the uwbd tests, EC
// P-256 keys); its plain listener takes uwbd's plain runs and the subscriber. For each number of
// trackers, N rounds each run uwbd on plain TCP and then on TLS for S seconds, on the same
// trackers (four anchor groups at 100 Hz, paced at 115200 baud in 16-byte chunks). CPU is uwbd's,
// all threads, from /proc, per second; latency runs from a position's "time" (uwbd's reading of
// the frame's last byte) to its arrival at the subscriber. The figures are medians over rounds.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include <bench/BenchStats.h>
#include <bench/StreamingTracker.h>
#include <tests/support/ChildProcess.h>
#include <tests/support/MosquittoBroker.h>
#include <tests/support/MqttSubscriber.h>
#include <tests/support/TempDir.h>
#include <tests/uwbd/UwbdProcess.h>

namespace {

using namespace std::chrono_literals;
using velmora::devsim::RtlsEmulator;

// Goes into both uwbd's topic_prefix and the subscriber's filter, "bench/+/position"; if the two
// differed, no position would arrive and the phase would end in its time-out.
constexpr char kPrefix[] = "bench";

struct Options {
    double seconds = 10;
    std::vector<int> trackers{1, 8};
    int rounds = 3;
};

// The result of one run of uwbd: its CPU time as a share of one core, so several busy threads can
// pass 100, and one latency for each position received in the measured span.
struct Phase {
    double cpu_percent = 0;
    std::vector<double> latency_ms;
};

// "2026-12-18T05:50:00.123456Z" as a time on the system clock.
std::chrono::system_clock::time_point parseUtc(std::string const& text) {
    std::tm parts{};
    int micros = 0;
    // The fraction is read as a whole number of microseconds, which holds for exactly six digits:
    // ".123456" gives 123456.
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &parts.tm_year, &parts.tm_mon,
                    &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &micros) != 7) {
        // The epoch stands for a text that does not parse, including the empty one timeOf()
        // returns when there is no "time".
        return {};
    }
    // std::tm counts years from 1900 and months from 0, so 2026-12 becomes 126 and 11.
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    // timegm() takes the fields as UTC; mktime() would apply the local zone and shift every
    // latency by its offset.
    return std::chrono::system_clock::from_time_t(::timegm(&parts)) +
           std::chrono::microseconds(micros);
}

// The position's "time" field, found without a JSON parser.
std::string timeOf(std::string const& payload) {
    std::string const key = "\"time\":\"";
    auto const at = payload.find(key);
    if (at == std::string::npos) {
        return {};
    }
    auto const end = payload.find('"', at + key.size());
    // In {"time":"2026-12-18T05:50:00.123456Z"} the key is found at 1 and is 8 long, so the value
    // starts at 9; its closing quote is at 36, which leaves 27 characters.
    return payload.substr(at + key.size(), end - at - key.size());
}

// Takes a copy, so that sorting leaves the caller's samples in their order. An even count gives
// the upper of the two middle values, not their mean: of 4 values, the third smallest.
double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double percentile(std::vector<double> values, double share) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    // The index is cut down to a whole number: a share of 0.99 of 250 values gives 247, the 248th
    // smallest. The limit keeps a share of 1 on the last value.
    return values[std::min(values.size() - 1, static_cast<std::size_t>(share * values.size()))];
}

std::string pkiFile(velmora::tests::TempDir const& pki, char const* name) {
    return pki.path() + "/" + name;
}

// Runs uwbd once on trackers that are already streaming: writes its configuration, waits until
// positions flow, measures for `seconds`, then stops it. Both transports use the same `dir`, so
// their configurations and logs need different names.
Phase runPhase(velmora::tests::TempDir const& dir, velmora::tests::TempDir const& pki,
               velmora::tests::MosquittoBroker const& broker, int trackers, bool tls,
               double seconds) {
    std::string const config = dir.path() + (tls ? "/tls.toml" : "/plain.toml");
    {
        // The block closes the stream, so the whole configuration is on disk before uwbd starts
        // and reads it.
        std::ofstream out(config);
        out << "[mqtt]\nhost = \"127.0.0.1\"\nport = " << (tls ? broker.port() : broker.plainPort())
            << "\ntopic_prefix = \"" << kPrefix << "\"\n";
        if (tls) {
            out << "ca_file = \"" << pkiFile(pki, "ca.pem") << "\"\ncert_file = \""
                << pkiFile(pki, "client.pem") << "\"\nkey_file = \"" << pkiFile(pki, "client.key")
                << "\"\n";
        }
        out << "[control]\nsocket = \"\"\n";
        // These ports must match the paths main() gives its emulators: tag0, tag1 and so on in the
        // same folder.
        for (int i = 0; i < trackers; ++i) {
            out << "[[device]]\nname = \"tag" << i << "\"\nkind = \"rtls\"\nport = \"" << dir.path()
                << "/tag" << i << "\"\n";
        }
    }
    // Subscribes before uwbd starts, and on the plain listener for both transports, so that only
    // uwbd's own connection to the broker differs between the phases.
    velmora::tests::MqttSubscriber subscriber(broker.plainPort(),
                                              std::string(kPrefix) + "/+/position");
    velmora::tests::UwbdProcess uwbd({"--config", config},
                                     dir.path() + (tls ? "/tls.log" : "/plain.log"));
    Phase phase;
    // Warm-up: 100 positions for each tracker on average, counted together (800 for 8 trackers),
    // about a second at 100 Hz. It keeps uwbd's start, its connection and the TLS handshake out of
    // the figures.
    bool const flowing = subscriber.waitFor(
        [&](auto const& messages) {
            return messages.size() >= static_cast<std::size_t>(trackers) * 100;
        },
        30s);
    if (!flowing) {
        std::fprintf(stderr, "uwbd_tls_bench: no positions over %s:\n%s", tls ? "TLS" : "TCP",
                     uwbd.log().c_str());
        std::exit(1);
    }
    // Messages below this index belong to the warm-up and get no latency.
    std::size_t const first = subscriber.messages().size();
    auto const before = velmora::bench::processRunTime(uwbd.pid());
    auto const start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    auto const spent = velmora::bench::processRunTime(uwbd.pid()) - before;
    // The span is measured, not taken from `seconds`, because sleep_for() may sleep longer than
    // asked.
    auto const wall = std::chrono::steady_clock::now() - start;
    // 2.5 s of CPU time over 10 s of wall time is 25 percent.
    phase.cpu_percent = 100.0 * std::chrono::duration<double>(spent).count() /
                        std::chrono::duration<double>(wall).count();
    // The steady clock of the arrivals on the system clock of the positions' times.
    auto const system_minus_steady =
        std::chrono::system_clock::now().time_since_epoch() -
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::steady_clock::now().time_since_epoch());
    auto const messages = subscriber.messages();
    for (std::size_t i = first; i < messages.size(); ++i) {
        auto const taken = parseUtc(timeOf(messages[i].payload));
        // For example, an arrival at 50.004 s on the steady clock with an offset of 1000 s is
        // 1050.004 s on the system clock; a position taken at 1050.000 s then has a latency of 4
        // ms.
        auto const arrived = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                messages[i].received_at.time_since_epoch()) +
            system_minus_steady);
        phase.latency_ms.push_back(
            std::chrono::duration<double, std::milli>(arrived - taken).count());
    }
    // uwbd has to be gone before the next phase, which opens the same tracker ports with a new
    // process.
    uwbd.signal(SIGTERM);
    uwbd.waitForExit(5s);
    return phase;
}

}  // namespace

int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
    Options options;
    CLI::App app{"uwbd over TLS beside plain TCP: CPU and publish latency"};
    app.add_option("--seconds", options.seconds, "Seconds a round")->capture_default_str();
    app.add_option("--rounds", options.rounds, "Rounds on each transport")->capture_default_str();
    app.add_option("--trackers", options.trackers, "Numbers of trackers, e.g. 1,8")->delimiter(',');
    CLI11_PARSE(app, argc, argv);
    velmora::tests::TempDir pki;
    velmora::tests::ChildProcess make({"/bin/sh", MAKE_TEST_PKI_PATH, pki.path()});
    // The script must have finished before the broker is made, since the broker's configuration
    // names the files it writes.
    if (make.finish(60s).status != 0) {
        std::fprintf(stderr, "uwbd_tls_bench: cannot make the test certificates\n");
        return 1;
    }
    // Clients prove themselves by certificate alone: uwbd's configuration holds no user name,
    // hence allow_anonymous beside require_certificate.
    velmora::tests::MosquittoBroker broker("cafile " + pkiFile(pki, "ca.pem") + "\ncertfile " +
                                           pkiFile(pki, "server.pem") + "\nkeyfile " +
                                           pkiFile(pki, "server.key") +
                                           "\nrequire_certificate true\nallow_anonymous true\n");
    std::printf("uwbd over TLS beside plain TCP, %.0f s a phase, %d rounds (median of rounds):\n\n",
                options.seconds, options.rounds);
    std::printf(
        "| trackers | CPU plain %% | CPU TLS %% | CPU ratio | latency plain median / p99 ms "
        "| latency TLS median / p99 ms | median latency ratio |\n"
        "|---|---|---|---|---|---|---|\n");
    // The emulators live through all rounds of one tracker count, so both transports read the same
    // trackers.
    for (int const trackers : options.trackers) {
        velmora::tests::TempDir dir;
        std::vector<std::unique_ptr<RtlsEmulator>> emulators;
        emulators.reserve(static_cast<std::size_t>(trackers));
        for (int i = 0; i < trackers; ++i) {
            emulators.push_back(velmora::bench::streamingTracker(
                dir.path() + "/tag" + std::to_string(i), 10, 11 + i));
        }
        std::vector<double> plain_cpu, tls_cpu, plain_latency, tls_latency;
        // Plain and TLS take turns within each round, so a slow change in the machine's load falls
        // on both and not on one.
        for (int round = 0; round < options.rounds; ++round) {
            Phase const plain = runPhase(dir, pki, broker, trackers, false, options.seconds);
            Phase const tls = runPhase(dir, pki, broker, trackers, true, options.seconds);
            plain_cpu.push_back(plain.cpu_percent);
            tls_cpu.push_back(tls.cpu_percent);
            // Latencies of all rounds go into one pool, while CPU adds one figure a round: three
            // rounds of 10 s with one tracker give about 3000 latencies but three CPU figures.
            plain_latency.insert(plain_latency.end(), plain.latency_ms.begin(),
                                 plain.latency_ms.end());
            tls_latency.insert(tls_latency.end(), tls.latency_ms.begin(), tls.latency_ms.end());
        }
        double const plain_median = median(plain_latency);
        double const tls_median = median(tls_latency);
        std::printf("| %d | %.2f | %.2f | %.2f x | %.2f / %.2f | %.2f / %.2f | %.2f x |\n",
                    trackers, median(plain_cpu), median(tls_cpu),
                    median(tls_cpu) / median(plain_cpu), plain_median,
                    percentile(plain_latency, 0.99), tls_median, percentile(tls_latency, 0.99),
                    plain_median > 0 ? tls_median / plain_median : 0.0);
        // Shows each row as soon as it is ready, also when the output goes to a pipe or a file.
        std::fflush(stdout);
    }
    return 0;
}
