// uwbd's clean stops in a row against a local broker: each stop must leave exactly one "offline"
// of the service's own on <prefix>/uwbd/status. A second one is the broker's last will: the
// broker saw the connection end without a DISCONNECT.
//
//   uwbd_stop_bench [--stops N]   (100 by default)
//
// Prints the stops, the last wills seen and the slowest stop. uwbd runs with one simulated tracker.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <tests/support/MosquittoBroker.h>
#include <tests/support/MqttSubscriber.h>
#include <tests/support/TempDir.h>
#include <tests/uwbd/UwbdProcess.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char const* kPrefix = "bench/stops";

std::size_t count(std::vector<velmora::tests::MqttMessage> const& messages,
                  std::string const& topic, char const* words) {
    std::size_t found = 0;
    for (auto const& message : messages) {
        found += message.topic == topic && message.payload.find(words) != std::string::npos;
    }
    return found;
}

}  // namespace

int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
    int stops = 100;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--stops") == 0) {
            stops = std::max(1, std::atoi(argv[i + 1]));
        }
    }
    velmora::tests::TempDir dir;
    velmora::tests::MosquittoBroker broker;
    std::string const config = dir.path() + "/uwbd.toml";
    std::ofstream(config) << "[mqtt]\nhost = \"127.0.0.1\"\nport = " << broker.port()
                          << "\ntopic_prefix = \"" << kPrefix
                          << "\"\n[[device]]\nname = \"t\"\nkind = \"rtls\"\nsimulate = "
                             "\"tracker\"\n";
    velmora::tests::MqttSubscriber subscriber(broker.port(), std::string(kPrefix) + "/#");
    std::string const device_status = std::string(kPrefix) + "/t/status";
    std::string const service_status = std::string(kPrefix) + "/uwbd/status";
    auto const offlines = [&](auto const& messages) {
        return count(messages, service_status, "\"offline\"");
    };
    int failed = 0;
    Clock::duration slowest{};
    for (int stop = 1; stop <= stops; ++stop) {
        std::size_t const before = offlines(subscriber.messages());
        std::size_t const onlines = count(subscriber.messages(), device_status, "\"online\"");
        velmora::tests::UwbdProcess uwbd({"--config", config}, dir.path() + "/uwbd.log");
        bool const online = subscriber.waitFor(
            [&](auto const& messages) {
                return count(messages, device_status, "\"online\"") > onlines;
            },
            15s);
        auto const started = Clock::now();
        uwbd.signal(SIGTERM);
        auto const status = uwbd.waitForExit(5s);
        slowest = std::max(slowest, Clock::now() - started);
        // A last will would follow the offline within moments.
        subscriber.waitFor([&](auto const& messages) { return offlines(messages) > before + 1; },
                           200ms);
        std::size_t const seen = offlines(subscriber.messages()) - before;
        if (!online || status != 0 || seen != 1) {
            ++failed;
            std::printf("stop %d: online %d, exit %d, offline messages %zu\n", stop, online,
                        status.value_or(-1), seen);
        }
    }
    std::printf("stops: %d, with a last will or a failure: %d, slowest stop: %lld ms\n", stops,
                failed,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));
    return failed == 0 ? 0 : 1;
}
