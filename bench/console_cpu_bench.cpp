// The console's window reading a tracker stream, as a user runs it: the tracker panel reads an
// emulated tracker (four anchor groups per line, paced at 115200 baud in 16-byte chunks) through
// the window's own port, worker and panels, with the log pane at a chosen level, in a window of a
// chosen size (the map's drawing grows with it). Prints the CPU time of the process (the
// emulator's serving thread left out) per second of streaming, as a Markdown table, a row per
// size and case. Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
//
//   console_cpu_bench [--seconds N] [--size WxH | --sizes WxH,WxH,...]   (default 1100x860)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <devsim/RtlsEmulator.h>
#include <gui/ConnectionPanel.h>
#include <gui/LogPane.h>
#include <gui/MainWindow.h>
#include <gui/RtlsPanel.h>
#include <gui/WindowPort.h>
#include <portlink/Serial.h>

#include <bench/BenchStats.h>

namespace {

using namespace std::chrono_literals;
using velmora::bench::processCpuTime;
using velmora::devsim::LinePacing;
using velmora::devsim::RtlsEmulator;
using velmora::gui::MainWindow;

constexpr unsigned kBaud = 115200;

// Runs the event loop until `condition` holds or `limit` has passed.
bool runUntil(std::function<bool()> const& condition, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limit.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void runFor(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(span.count()), &loop, &QEventLoop::quit);
    loop.exec();
}

[[noreturn]] void fail(char const* what) {
    std::fprintf(stderr, "console_cpu_bench: %s\n", what);
    std::exit(1);
}

struct Row {
    QSize window;
    int update_ms;
    char const* level;
    long frames;
    long sent;
    double seconds;
    double cpu_percent;
};

Row measure(QSize window_size, int update_ms, spdlog::level::level_enum level,
            char const* level_name, int seconds) {
    RtlsEmulator emulator(RtlsEmulator::Role::Tracker, 1);
    auto settings = emulator.settings();
    settings.update_time_ms = static_cast<uint16_t>(update_ms);
    settings.long_messages = true;
    emulator.setSettings(settings);
    emulator.setPacing({LinePacing::Mode::Chunked, kBaud});
    emulator.start();

    // The port as the launcher makes it.
    auto port = std::make_shared<velmora::portlink::Serial>("");
    port->setBaudrate(kBaud);
    port->setTimeout(1000ms);
    auto window = std::make_unique<MainWindow>(port, nullptr);
    window->resize(window_size);
    window->show();
    window->logPane()->setMinimumLevel(level);
    window->connectionPanel()->setPath(QString::fromStdString(emulator.devicePath()));
    window->openPort();
    if (!runUntil([&] { return window->windowPort()->isOpen(); }, 10s)) {
        fail("the port does not open");
    }
    auto* panel = window->rtlsPanel();
    auto const finished = [&] {
        return runUntil(
                   [&] {
                       return window->windowPort()->pending() == 0 &&
                              !panel->lastResult().endsWith("running...");
                   },
                   10s) &&
               panel->lastResult().endsWith(": done");
    };
    panel->readConfiguration();
    if (!finished()) {
        fail("the emulated tracker does not answer");
    }
    panel->setDeviceStream(true);
    if (!finished()) {
        fail("the emulated tracker does not start its stream");
    }
    panel->startReading();
    if (!runUntil([&] { return panel->framesReceived() > 0; }, 10s)) {
        fail("no frame arrives");
    }
    runFor(500ms);

    auto const sent0 = emulator.sentTrackerLines().size();
    long const frames0 = panel->framesReceived();
    auto const cpu0 = processCpuTime() - emulator.servingThreadCpuTime();
    auto const wall0 = std::chrono::steady_clock::now();
    runFor(std::chrono::seconds(seconds));
    auto const cpu = processCpuTime() - emulator.servingThreadCpuTime() - cpu0;
    auto const wall = std::chrono::steady_clock::now() - wall0;
    long const frames = panel->framesReceived() - frames0;
    auto const sent = emulator.sentTrackerLines().size() - sent0;

    panel->stopReading();
    runUntil([&] { return !panel->reading(); }, 10s);
    QSize const shown = window->size();
    window.reset();  // stops what runs, closes the port
    double const wall_s = std::chrono::duration<double>(wall).count();
    return {shown,
            update_ms,
            level_name,
            frames,
            static_cast<long>(sent),
            wall_s,
            100.0 * std::chrono::duration<double>(cpu).count() / wall_s};
}

// "1920x1080,1100x860" as sizes; empty when any part is no size.
std::vector<QSize> parseSizes(char const* text) {
    std::vector<QSize> sizes;
    for (QString const& part : QString::fromLatin1(text).split(QLatin1Char(','))) {
        QStringList const sides = part.trimmed().split(QLatin1Char('x'));
        bool ok_width = false;
        bool ok_height = false;
        int const width = sides.size() == 2 ? sides[0].toInt(&ok_width) : 0;
        int const height = sides.size() == 2 ? sides[1].toInt(&ok_height) : 0;
        if (!ok_width || !ok_height || width < 200 || height < 200) {
            return {};
        }
        sizes.emplace_back(width, height);
    }
    return sizes;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 30;
    std::vector<QSize> sizes{QSize(1100, 860)};
    for (int i = 1; i < argc; ++i) {
        bool const size_option =
            std::strcmp(argv[i], "--size") == 0 || std::strcmp(argv[i], "--sizes") == 0;
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
        } else if (size_option && i + 1 < argc) {
            sizes = parseSizes(argv[++i]);
            if (sizes.empty()) {
                fail("--size takes WxH, --sizes WxH,WxH,... (at least 200x200)");
            }
        } else {
            std::fprintf(stderr,
                         "usage: console_cpu_bench [--seconds N] [--size WxH | --sizes "
                         "WxH,WxH,...]\n");
            return 2;
        }
    }
    if (seconds <= 0) {
        fail("--seconds must be positive");
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Logging as the launcher leaves it: the log relay took the default logger before main.
    QApplication app(argc, argv);

    std::vector<Row> rows;
    for (QSize const& size : sizes) {
        rows.push_back(measure(size, 10, spdlog::level::info, "info", seconds));
        rows.push_back(measure(size, 10, spdlog::level::debug, "debug", seconds));
        rows.push_back(measure(size, 100, spdlog::level::info, "info", seconds));
    }

    std::printf(
        "Console window reading an emulated tracker (4 anchor groups per line, %u baud, 16-byte "
        "chunks), %d s per row\n\n",
        kBaud, seconds);
    std::printf(
        "| window | update time | rate | log pane level | frames shown / sent | CPU, %% of a core "
        "|\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (auto const& r : rows) {
        std::printf("| %dx%d | %d ms | %.0f Hz | %s | %ld / %ld | %.1f |\n", r.window.width(),
                    r.window.height(), r.update_ms, 1000.0 / r.update_ms, r.level, r.frames, r.sent,
                    r.cpu_percent);
    }
    return 0;
}
