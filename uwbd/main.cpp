// uwbd: the service that reads every configured UWB device and publishes its positions over MQTT.
//
//   uwbd --config /etc/uwbd/uwbd.toml [--verbose]
//   uwbd --check-config /etc/uwbd/uwbd.toml [--connect]
//   uwbd --version
//
// Exit status: 0 after SIGTERM or SIGINT (or a good --check-config), 2 for wrong usage or a wrong
// configuration file, 1 when the service cannot start (or --connect could not connect).

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <CLI/CLI.hpp>

#include <uwbd/BrokerCheck.h>
#include <uwbd/ConfigFiles.h>
#include <uwbd/ConfigParser.h>
#include <uwbd/Service.h>
#include <uwbd/SystemdNotify.h>

namespace {

using namespace velmora::uwbd;
using Clock = std::chrono::steady_clock;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr auto kStatusPeriod = std::chrono::seconds(10);
// How long --check-config --connect waits for the broker's answer.
constexpr auto kConnectCheckLimit = std::chrono::seconds(5);

// uwbd's own log at info; the drivers' logs (every port and driver object copies spdlog's default
// logger) only with --verbose, since they log every time-out of a silent device.
std::shared_ptr<spdlog::logger> setUpLogging(bool verbose) {
    auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    // The journal stamps every line itself.
    bool const journal = std::getenv("JOURNAL_STREAM") != nullptr;
    std::string const stamp = journal ? "" : "%Y-%m-%dT%H:%M:%S.%e ";
    auto drivers = std::make_shared<spdlog::logger>("drivers", sink);
    drivers->set_pattern(stamp + "%l: %n: %v");
    drivers->set_level(verbose ? spdlog::level::debug : spdlog::level::off);
    spdlog::set_default_logger(drivers);
    auto log = std::make_shared<spdlog::logger>("uwbd", sink);
    log->set_pattern(stamp + "%l: %v");
    log->set_level(verbose ? spdlog::level::debug : spdlog::level::info);
    return log;
}

// The signals the main loop takes with sigtimedwait; blocked before any thread starts, so that
// every thread inherits the mask and none is interrupted by them.
sigset_t blockServiceSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return signals;
}

int waitForSignal(sigset_t const& signals, std::chrono::milliseconds limit) {
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
    timespec const timeout{static_cast<time_t>(seconds.count()),
                           static_cast<long>((limit - seconds).count()) * 1000000L};
    int result = 0;
    do {
        result = sigtimedwait(&signals, nullptr, &timeout);
    } while (result < 0 && errno == EINTR);
    return result;
}

std::string summary(ServiceConfig const& config) {
    return std::to_string(config.devices.size()) + " devices, broker " + config.mqtt.host + ":" +
           std::to_string(config.mqtt.port) + ", topics under " + config.mqtt.topic_prefix + "/";
}

int checkConnection(MqttConfig const& mqtt) {
    std::string const broker = mqtt.host + ":" + std::to_string(mqtt.port);
    ConnectFailure const failure = checkBrokerConnection(mqtt, kConnectCheckLimit);
    if (failure.error != BrokerError::None) {
        std::fprintf(stderr, "uwbd: broker %s: cannot connect: %s [broker_error=%s]\n",
                     broker.c_str(), describe(failure).c_str(),
                     std::string(brokerErrorName(failure.error)).c_str());
        return kExitFailure;
    }
    if (mqtt.tls_insecure) {
        std::fprintf(stderr,
                     "uwbd: warning: the broker's host name was not checked against its "
                     "certificate (mqtt.tls_insecure = true)\n");
    }
    std::printf("broker %s: connected%s\n", broker.c_str(), mqtt.tls() ? " over TLS" : "");
    return 0;
}

int checkOnly(std::string const& file, bool connect) {
    ConfigResult const result = readConfigFile(file);
    if (!result.config) {
        std::fprintf(stderr, "uwbd: %s\n", result.error.text().c_str());
        return kExitUsage;
    }
    for (auto const& warning : permissionWarnings(file)) {
        std::fprintf(stderr, "uwbd: warning: %s\n", warning.c_str());
    }
    std::printf("%s: OK: %s\n", file.c_str(), summary(*result.config).c_str());
    return connect ? checkConnection(result.config->mqtt) : 0;
}

void reload(Service& service, std::string const& file, spdlog::logger& log) {
    ConfigResult result = readConfigFile(file);
    if (!result.config) {
        log.error("reload: {}; keeping the running configuration", result.error.text());
        return;
    }
    if (!service.reload(std::move(*result.config))) {
        log.error(
            "reload: the new [mqtt] settings cannot be used; keeping the running "
            "configuration");
    }
}

int serve(std::string const& file, bool verbose) {
    // First of all, so that a signal that comes while the files are read waits for the main loop
    // instead of ending uwbd.
    sigset_t const signals = blockServiceSignals();
    ConfigResult result = readConfigFile(file);
    if (!result.config) {
        std::fprintf(stderr, "uwbd: %s\n", result.error.text().c_str());
        return kExitUsage;
    }
    auto log = setUpLogging(verbose);
    for (auto const& warning : permissionWarnings(file)) {
        log->warn("{}", warning);
    }
    SystemdNotify systemd;
    std::string const status = summary(*result.config);
    Service service(std::move(*result.config), log);
    if (!service.start()) {
        return kExitFailure;
    }
    log->info("uwbd started: {}", status);
    systemd.ready(status);

    auto next_status = Clock::now() + kStatusPeriod;
    auto const watchdog =
        systemd.watchdogPeriod().value_or(std::chrono::milliseconds(kStatusPeriod));
    auto next_watchdog = Clock::now() + watchdog;
    for (;;) {
        auto const next = std::min(next_status, next_watchdog);
        auto const wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
        int const signal_number =
            waitForSignal(signals, std::max(wait, std::chrono::milliseconds(0)));
        if (signal_number == SIGTERM || signal_number == SIGINT) {
            log->info("stopping ({})", signal_number == SIGTERM ? "SIGTERM" : "SIGINT");
            systemd.stopping();
            service.stop();
            log->info("stopped");
            return 0;
        }
        if (signal_number == SIGHUP) {
            log->info("reloading {}", file);
            systemd.reloading();
            reload(service, file, *log);
            systemd.ready("reloaded");
        }
        auto const now = Clock::now();
        if (now >= next_status) {
            service.publishStatuses();
            next_status = now + kStatusPeriod;
        }
        if (now >= next_watchdog) {
            systemd.watchdog();
            next_watchdog = now + watchdog;
        }
    }
}

}  // namespace

// Serving catches what it can recover from; any other exception is a mistake in this program,
// which is to abort it loudly.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
    CLI::App app{"uwbd: reads the configured UWB devices and publishes their positions over MQTT"};
    std::string config_file;
    std::string check_file;
    bool verbose = false;
    auto* config = app.add_option("--config", config_file, "Configuration file (TOML)");
    auto* check = app.add_option("--check-config", check_file, "Only check the configuration file");
    config->excludes(check);
    bool connect = false;
    app.add_flag("--connect", connect,
                 "With --check-config: also connect to the broker once and say whether it worked")
        ->needs(check);
    app.add_flag("--verbose", verbose, "Also log every port and driver message (debug)");
    app.set_version_flag("--version", std::string("uwbd ") + UWBD_VERSION);
    app.footer(
        "Exit status: 0 stopped by SIGTERM/SIGINT (or a good --check-config), 1 cannot start\n"
        "(or --connect failed),\n"
        "2 wrong usage or configuration. SIGHUP reloads the configuration file.");
    try {
        app.parse(argc, argv);
    } catch (CLI::ParseError const& e) {
        int const code = app.exit(e);
        return code == 0 ? 0 : kExitUsage;
    }
    if (!check_file.empty()) {
        return checkOnly(check_file, connect);
    }
    if (config_file.empty()) {
        std::fprintf(stderr, "uwbd: give --config FILE (or --check-config FILE); see --help\n");
        return kExitUsage;
    }
    return serve(config_file, verbose);
}
