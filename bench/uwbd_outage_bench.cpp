// How soon uwbd publishes again after the broker comes back.
//
//   uwbd_outage_bench [--outage S] [--short-outage S] [--rounds N]
//
// One tracker streams at 10 Hz (115200 baud) into uwbd, which publishes to a local broker. Each
// round stops the broker (SIGTERM) for S seconds and starts it again on the same port; the figure
// is the time from the broker taking connections again to the first live position (one without
// "late": the kept ones come first) that a subscriber connected at that moment receives. uwbd
// tries again 1, 2, 4, 4 ... s apart, so the figure depends on where in that rhythm the broker
// returns: N rounds of an outage of S seconds (20), then N of the short one (3; 0 leaves it out).

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include <bench/StreamingTracker.h>

#include <tests/support/MosquittoBroker.h>
#include <tests/support/MqttSubscriber.h>
#include <tests/support/TempDir.h>
#include <tests/uwbd/UwbdProcess.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velmora::tests::MqttMessage;

constexpr char const* kPrefix = "bench/outage";
constexpr auto kResumeLimit = 30s;

struct Options {
    double outage_s = 20;
    double short_outage_s = 3;
    int rounds = 3;
};

bool isLivePosition(MqttMessage const& message, std::string const& topic) {
    return message.topic == topic && message.payload.find("\"late\":true") == std::string::npos;
}

// Seconds from `back` to the first live position a new subscriber receives; nothing when none
// came within the limit.
std::optional<double> resumeAfter(velmora::tests::MqttSubscriber& subscriber,
                                  std::string const& topic, Clock::time_point back) {
    auto const live = [&](std::vector<MqttMessage> const& messages) {
        return std::any_of(messages.begin(), messages.end(),
                           [&](MqttMessage const& m) { return isLivePosition(m, topic); });
    };
    if (!subscriber.waitFor(live, kResumeLimit)) {
        return std::nullopt;
    }
    for (auto const& message : subscriber.messages()) {
        if (isLivePosition(message, topic)) {
            return std::chrono::duration<double>(message.received_at - back).count();
        }
    }
    return std::nullopt;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// N rounds of one outage; prints each and the summary, returns how many rounds failed.
int measure(velmora::tests::MosquittoBroker& broker, double outage_s, int rounds) {
    std::string const topic = std::string(kPrefix) + "/tag1/position";
    std::vector<double> resumed;
    int failed = 0;
    for (int round = 1; round <= rounds; ++round) {
        broker.stop(SIGTERM);
        std::this_thread::sleep_for(std::chrono::duration<double>(outage_s));
        broker.start();  // returns once the broker takes connections (checked every 10 ms)
        auto const back = Clock::now();
        velmora::tests::MqttSubscriber subscriber(broker.port(), std::string(kPrefix) + "/#");
        auto const after = resumeAfter(subscriber, topic, back);
        if (after) {
            resumed.push_back(*after);
            std::printf("| %.0f s | %d | %.2f s |\n", outage_s, round, *after);
        } else {
            ++failed;
            std::printf("| %.0f s | %d | none within %lld s |\n", outage_s, round,
                        static_cast<long long>(kResumeLimit.count()));
        }
        std::fflush(stdout);
        std::this_thread::sleep_for(1s);  // the backlog is out; the next outage starts clean
    }
    if (!resumed.empty()) {
        std::printf("| %.0f s | median / max | %.2f / %.2f s |\n", outage_s, median(resumed),
                    *std::max_element(resumed.begin(), resumed.end()));
    }
    return failed;
}

}  // namespace

int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
    Options options;
    CLI::App app{"How soon uwbd publishes again after the broker was away"};
    app.add_option("--outage", options.outage_s, "Seconds the broker is away")
        ->capture_default_str();
    app.add_option("--short-outage", options.short_outage_s,
                   "Seconds of a second, short outage (0: none)")
        ->capture_default_str();
    app.add_option("--rounds", options.rounds, "Rounds of each outage")->capture_default_str();
    CLI11_PARSE(app, argc, argv);
    velmora::tests::TempDir dir;
    velmora::tests::MosquittoBroker broker;
    auto tracker = velmora::bench::streamingTracker(dir.path() + "/tag1", 100, 11);
    std::string const config = dir.path() + "/uwbd.toml";
    std::ofstream(config) << "[mqtt]\nhost = \"127.0.0.1\"\nport = " << broker.port()
                          << "\ntopic_prefix = \"" << kPrefix << "\"\n[[device]]\nname = "
                          << "\"tag1\"\nkind = \"rtls\"\nport = \"" << dir.path() << "/tag1\"\n";
    velmora::tests::UwbdProcess uwbd({"--config", config}, dir.path() + "/uwbd.log");
    if (!uwbd.waitForLog("tag1: online", 15s)) {
        std::fprintf(stderr, "uwbd_outage_bench: uwbd did not come online:\n%s",
                     uwbd.log().c_str());
        return 1;
    }
    std::this_thread::sleep_for(1s);

    std::printf("| outage | round | first live position after the broker's return |\n");
    std::printf("|---|---|---|\n");
    int failed = measure(broker, options.outage_s, options.rounds);
    if (options.short_outage_s > 0) {
        failed += measure(broker, options.short_outage_s, options.rounds);
    }
    uwbd.signal(SIGTERM);
    uwbd.waitForExit(5s);
    return failed == 0 ? 0 : 1;
}
