// The console's worker thread and what it shows: jobs run one at a time, in order, off the GUI
// thread; an exception that escapes a job is logged and the next job still runs; a report that
// cannot be read and a garbled line reach the panels; the line settings chosen in the connection
// panel reach the port before it opens.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QThread>
#include <QTimer>

#include <devsim/BeaconEmulator.h>
#include <devsim/RtlsEmulator.h>
#include <gui/BeaconPanel.h>
#include <gui/PortWorker.h>
#include <gui/RtlsPanel.h>
#include <gui/SimulatedDevices.h>
#include <tests/support/FakeSerial.h>
#include <tests/support/LogCapture.h>
#include <tests/support/PtyPair.h>

#include <tests/gui/WindowFixture.h>

namespace velmora::tests {
namespace {

using namespace std::chrono_literals;

// --- the worker ---------------------------------------------------------------------------------

TEST(PortWorker, RunsJobsOneAtATimeInOrderOnOneThreadThatIsNotTheGuisThread) {
    gui::PortWorker worker;
    std::mutex mutex;
    std::vector<int> order;
    std::vector<QThread*> threads;
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    for (int i = 0; i < 40; ++i) {
        worker.submit([&, i] {
            int const now = ++running;
            if (now > most) {
                most = now;
            }
            std::this_thread::sleep_for(1ms);  // room for a second job to overlap, were it run
            {
                std::lock_guard<std::mutex> lock(mutex);
                order.push_back(i);
                threads.push_back(QThread::currentThread());
            }
            --running;
        });
    }
    ASSERT_TRUE(waitUntil([&] { return worker.pending() == 0; }, 10s));
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(order.size(), 40u);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
    EXPECT_EQ(most.load(), 1);
    for (auto* thread : threads) {
        EXPECT_EQ(thread, threads.front());
    }
    EXPECT_NE(threads.front(), QApplication::instance()->thread());
}

// While a job waits, the GUI thread goes on handling its events: the job waits here for a timer
// that only the GUI thread's event loop can fire.
TEST(PortWorker, GuiThreadRunsWhileAJobWaits) {
    gui::PortWorker worker;
    std::atomic<bool> released{false};
    std::atomic<bool> saw_release{false};
    worker.submit([&] {
        auto const until = std::chrono::steady_clock::now() + 5s;
        while (!released && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(1ms);
        }
        saw_release = released.load();
    });
    QTimer::singleShot(0, [&] { released = true; });
    ASSERT_TRUE(waitUntil([&] { return worker.pending() == 0; }, 10s));
    EXPECT_TRUE(saw_release);
}

TEST(PortWorker, PendingCountReachesTheGuiAndEndsAtZero) {
    gui::PortWorker worker;
    std::vector<int> seen;
    QObject::connect(&worker, &gui::PortWorker::pendingChanged, [&](int n) { seen.push_back(n); });
    std::atomic<bool> go{false};
    worker.submit([&] {
        while (!go) {
            std::this_thread::sleep_for(1ms);
        }
    });
    worker.submit([] {});
    EXPECT_EQ(worker.pending(), 2);
    go = true;
    ASSERT_TRUE(waitUntil([&] { return !seen.empty() && seen.back() == 0; }));
    EXPECT_EQ(seen.front(), 1);
    EXPECT_EQ(worker.pending(), 0);
}

TEST(PortWorker, ExceptionEscapingAJobIsLoggedAndTheNextJobRuns) {
    LogCapture log;  // before the worker, whose logger copies the sinks when it is built
    gui::PortWorker worker;
    std::atomic<bool> next_ran{false};
    worker.submit([] { throw std::runtime_error("the device went away"); });
    worker.submit([&] { next_ran = true; });
    ASSERT_TRUE(waitUntil([&] { return worker.pending() == 0; }));
    EXPECT_TRUE(next_ran);
    EXPECT_TRUE(log.contains(spdlog::level::err, "Operation failed: the device went away"));
}

TEST(PortWorker, FinishRunsTheJobsAlreadySubmittedThenTheLastOne) {
    gui::PortWorker worker;
    std::vector<int> order;
    std::mutex mutex;
    for (int i = 0; i < 5; ++i) {
        worker.submit([&, i] {
            std::this_thread::sleep_for(2ms);
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(i);
        });
    }
    worker.finish([&] {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(99);
    });
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 99}));
}

// --- what reaches the panels --------------------------------------------------------------------

class PanelFaultTest : public WindowFixture {
protected:
    bool finished(gui::DevicePanel* panel) {
        return settle() && waitUntil([&] { return !panel->lastResult().endsWith("running..."); });
    }
};

// A configuration report whose priority is no number: the driver's conversion exception comes back
// from the worker as the panel's result, and none of the report's values is shown.
TEST_F(PanelFaultTest, ReportThatCannotBeReadIsShownAsAFailure) {
    PtyPair device;
    ASSERT_TRUE(openPath(QString::fromStdString(device.path())));
    auto* rtls = window_->rtlsPanel();
    // The report waits in the port before the request goes out, so that no time-out can end the
    // reading before it arrives.
    device.send(
        "Device Type:Tracker\nSerial ID:7\nVELMORA UWB 3D RTLS Firmware Version:1.0\n"
        "Initiator Mode:Disabled\nDevice Priority:high\nDevice Label:A\nNetwork ID:1\n"
        "Network Update Time[ms]:100\nAuto Anchor Positioning (AAP):Disabled\n"
        "Anchor Height for AAP [mm]:0\nTracker Stream Mode:Disabled\nTracker Message Mode:Short\n"
        "LED Mode:Enabled\nDevice Position X [mm]:0\nDevice Position Y [mm]:0\n"
        "Device Position Z [mm]:0\nCONFIG:END\n");
    rtls->readConfiguration();
    ASSERT_TRUE(finished(rtls));
    EXPECT_EQ(device.receive(3), "\x91\xDF\xE7");
    EXPECT_TRUE(rtls->lastResult().startsWith("Read configuration: failed"))
        << rtls->lastResult().toStdString();
    EXPECT_TRUE(rtls->lastResult().contains("stoi")) << rtls->lastResult().toStdString();
    EXPECT_FALSE(rtls->configurationKnown());
    // Nothing of the report that failed is shown as the device's.
    EXPECT_NE(rtls->shownSetting(RtlsDevice::DEVICE_TYPE), "tracker");
    EXPECT_NE(rtls->shownSetting(RtlsDevice::SERIAL_ID), "7");
}

// Garbage in a tracker's stream: counted and shown as invalid frames, and the stream goes on.
TEST_F(PanelFaultTest, GarbledTrackerLinesAreShownAsInvalidFrames) {
    window_->startSimulation(gui::SimulatedDevice::RtlsTracker);
    ASSERT_TRUE(openPath(connection().path()));
    auto* rtls = window_->rtlsPanel();
    auto* emulator = window_->simulatedDevices()->rtls(gui::SimulatedDevice::RtlsTracker);
    rtls->readConfiguration();
    ASSERT_TRUE(finished(rtls));
    rtls->setDeviceStream(true);
    ASSERT_TRUE(finished(rtls));
    rtls->startReading();
    ASSERT_TRUE(waitUntil([&] { return rtls->framesReceived() >= 2; }, 10s));
    emulator->sendGarbage({0xFF, 0x00, ',', 'x', '\n'});
    emulator->sendGarbage({'D', '1', ',', ',', '\n'});
    ASSERT_TRUE(waitUntil([&] { return rtls->invalidFrames() >= 2; }, 10s));
    auto* shown = window_->findChild<QLabel*>("rtlsInvalidFrames");
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(waitUntil([&] { return shown->text().toInt() >= 2; }, 10s))
        << shown->text().toStdString();
    long const frames = rtls->framesReceived();
    EXPECT_TRUE(waitUntil([&] { return rtls->framesReceived() > frames; }, 10s));
    rtls->stopReading();
    EXPECT_TRUE(waitUntil([&] { return !rtls->reading(); }));
}

// A text line without numbers from the beacon: the reader says so in the log pane and goes on.
TEST_F(PanelFaultTest, GarbledBeaconLineIsShownInTheLogAndReadingGoesOn) {
    window_->startSimulation(gui::SimulatedDevice::MasterBeacon);
    ASSERT_TRUE(openPath(connection().path()));
    auto* beacon = window_->beaconPanel();
    auto* emulator = window_->simulatedDevices()->beacon();
    // No reports while the mode command waits for its answer (one could land in its place).
    emulator->setReportRate(0);
    ASSERT_TRUE(waitUntil([&] { return !emulator->outputPending(); }));
    beacon->setOutputMode(false);
    ASSERT_TRUE(finished(beacon));
    ASSERT_EQ(beacon->lastResult().endsWith(": done"), true) << beacon->lastResult().toStdString();
    emulator->setReportFault(devsim::BeaconEmulator::ReportFault::GarbledNumbers);
    emulator->setReportRate(gui::SimulatedDevices::kBeaconReportRate);
    beacon->startReading();
    EXPECT_TRUE(waitUntil(
        [&] { return window_->logPane()->shownText().contains("Position line not understood"); },
        10s));
    emulator->setReportFault(devsim::BeaconEmulator::ReportFault::None);
    EXPECT_TRUE(waitUntil([&] { return beacon->positionsRead() >= 2; }, 10s));
    beacon->stopReading();
    EXPECT_TRUE(waitUntil([&] { return !beacon->reading(); }));
}

// --- line settings ------------------------------------------------------------------------------

// A port that records the settings it is given, in order, and opens without a device.
class RecordingPort : public FakeSerial {
public:
    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    bool open() override { return note("open"); }
    bool setPortName(std::string const& name) override { return note("name " + name); }
    bool setBaudrate(unsigned int baud) override { return note("baud " + std::to_string(baud)); }
    bool setParity(parity_t parity) override { return note("parity " + std::to_string(parity)); }
    bool setBytesize(bytesize_t size) override { return note("bytesize " + std::to_string(size)); }
    bool setStopbits(stopbits_t bits) override { return note("stopbits " + std::to_string(bits)); }
    bool setFlowcontrol(flowcontrol_t flow) override {
        return note("flow " + std::to_string(flow));
    }

private:
    bool note(std::string call) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(std::move(call));
        return true;
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// The connection panel's box that offers `item` (the boxes carry no names of their own).
QComboBox* boxOffering(QWidget* panel, QString const& item) {
    for (auto* box : panel->findChildren<QComboBox*>()) {
        if (box->findText(item) >= 0 && box->objectName() != "simulatedDevice") {
            return box;
        }
    }
    return nullptr;
}

TEST(ConnectionPanelLineSettings, ChosenSettingsReachThePortBeforeItOpens) {
    auto const port = std::make_shared<RecordingPort>();
    gui::MainWindow window(port, nullptr);
    window.show();
    auto* panel = window.connectionPanel();
    auto* baud = panel->findChild<QComboBox*>("baudrate");
    auto* parity = boxOffering(panel, "odd");
    auto* stopbits = boxOffering(panel, "2");
    auto* flow = boxOffering(panel, "RTS/CTS");
    ASSERT_TRUE(baud && parity && stopbits && flow);
    QComboBox* bytesize = nullptr;
    for (auto* box : panel->findChildren<QComboBox*>()) {
        if (box->findText("7") >= 0 && box->findText("5") >= 0) {
            bytesize = box;
        }
    }
    ASSERT_NE(bytesize, nullptr);
    baud->setCurrentIndex(baud->findText("57600"));
    parity->setCurrentIndex(parity->findText("odd"));
    bytesize->setCurrentIndex(bytesize->findText("7"));
    stopbits->setCurrentIndex(stopbits->findText("2"));
    flow->setCurrentIndex(flow->findText("RTS/CTS"));
    panel->setPath("/dev/ttyVELMORA9");

    auto const before = port->calls().size();
    window.openPort();
    ASSERT_TRUE(waitUntil([&] { return window.windowPort()->isOpen(); }));
    using portlink::ISerial;
    std::vector<std::string> const expected = {
        "name /dev/ttyVELMORA9",
        "baud 57600",
        "parity " + std::to_string(ISerial::PARITY_ODD),
        "bytesize " + std::to_string(ISerial::SEVEN_BITS),
        "stopbits " + std::to_string(ISerial::STOPBITS_TWO),
        "flow " + std::to_string(ISerial::FLOWCONTROL_HARDWARE),
        "open"};
    auto const calls = port->calls();
    EXPECT_EQ(
        std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()),
        expected);
}

}  // namespace
}  // namespace velmora::tests
