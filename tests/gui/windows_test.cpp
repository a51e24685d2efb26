// What the console remembers between windows, a second window on a second device, and what
// Help > About tells.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QSplitter>
#include <QTableWidget>

#include <anchornet/RtlsDevice.h>
#include <gui/ConsoleSettings.h>
#include <gui/FloorMap.h>
#include <gui/RtlsPanel.h>
#include <gui/SimulatedDevices.h>

#include <tests/gui/WindowFixture.h>

namespace velmora::tests {
namespace {

using gui::SimulatedDevice;
using portlink::ISerial;

using WindowMemoryTest = WindowFixture;

// Every value set here differs from the 115200 8N1 none that a fresh LineSettings holds, so a
// field that closing failed to store, or that the next window failed to read, comes back as its
// default and fails the comparison.
TEST_F(WindowMemoryTest, ANewWindowStartsWithTheChoicesTheLastOneLeft) {
    portlink::LineSettings line;
    line.baud = 19200;
    line.parity = ISerial::PARITY_EVEN;
    line.bytesize = ISerial::SEVEN_BITS;
    line.stopbits = ISerial::STOPBITS_TWO;
    line.flowcontrol = ISerial::FLOWCONTROL_SOFTWARE;
    connection().setPath(QStringLiteral("/dev/ttyUSB7"));
    connection().setLineSettings(line);
    connection().setAutoReconnect(true);
    // Larger than the least the window's layout needs, so that the size is taken as it is.
    QSize const chosen = window_->minimumSizeHint().expandedTo(QSize(900, 640)) + QSize(37, 23);
    // expandedTo takes the larger width and the larger height separately: a hint of 800 by 700
    // would give 900 by 700, and 937 by 723 after the addition.
    window_->resize(chosen);
    // value(1) is 0 while the second pane has no width or does not exist yet, so this waits for
    // the layout before the panes are given sizes.
    ASSERT_TRUE(waitUntil([&] { return window_->splitter()->sizes().value(1) > 0; }));
    window_->splitter()->setSizes({300, 240});
    // The state is saved after setSizes and compared as a whole, because QSplitter shares out the
    // width it really has in proportion to 300 and 240 and need not end up with those numbers.
    QByteArray const split = window_->splitter()->saveState();
    window_.reset();  // closing the window stores its choices

    gui::MainWindow next(gui::makeConsolePort(), nullptr);
    auto* panel = next.connectionPanel();
    EXPECT_EQ(panel->path(), QStringLiteral("/dev/ttyUSB7"));
    portlink::LineSettings const restored = panel->lineSettings();
    EXPECT_EQ(restored.baud, 19200u);
    EXPECT_EQ(restored.parity, ISerial::PARITY_EVEN);
    EXPECT_EQ(restored.bytesize, ISerial::SEVEN_BITS);
    EXPECT_EQ(restored.stopbits, ISerial::STOPBITS_TWO);
    EXPECT_EQ(restored.flowcontrol, ISerial::FLOWCONTROL_SOFTWARE);
    EXPECT_TRUE(panel->autoReconnect());
    // On a screen with room for it (the test platform's own screen is smaller than the window).
    next.fitToScreen(QRect(0, 0, 1920, 1080));
    EXPECT_EQ(next.size(), chosen);
    EXPECT_EQ(next.splitter()->saveState(), split);
}

TEST_F(WindowMemoryTest, StoredNonsenseGivesTheDefaults) {
    QSize const default_size = window_->size();  // this window started with nothing stored
    // The window goes before the nonsense is written, since closing it stores its own choices and
    // would overwrite these entries.
    window_.reset();
    {
        // The block ends the QSettings object, whose destructor writes pending changes, before the
        // next window reads them. If the names or keys here stopped matching the console's own,
        // the test would still pass, because the console would meet no nonsense.
        QSettings settings(QStringLiteral("velmora"), QStringLiteral("uwb_console"));
        settings.setValue(QStringLiteral("connection/baudrate"), QStringLiteral("fast"));
        settings.setValue(QStringLiteral("connection/parity"), 77);
        settings.setValue(QStringLiteral("connection/bytesize"), QStringLiteral("-3"));
        settings.setValue(QStringLiteral("window/size"), QStringLiteral("huge"));
        // The escape \x02 stops at the g, which is no hexadecimal digit, so these are the bytes 1
        // and 2 followed by the word, which is no state that saveState produces.
        settings.setValue(QStringLiteral("window/splitter"), QByteArray("\x01\x02garbage"));
    }
    gui::MainWindow next(gui::makeConsolePort(), nullptr);
    portlink::LineSettings const line = next.connectionPanel()->lineSettings();
    portlink::LineSettings const defaults;
    EXPECT_EQ(line.baud, defaults.baud);
    EXPECT_EQ(line.parity, defaults.parity);
    EXPECT_EQ(line.bytesize, defaults.bytesize);
    next.show();
    EXPECT_EQ(next.size(), default_size);
}

// The memory is read while the window is still open, so the path has to be stored on opening;
// storing it only on closing would fail here.
TEST_F(WindowMemoryTest, TheOpenedPathIsRememberedAtOnce) {
    window_->startSimulation(SimulatedDevice::RtlsAnchor);
    QString const path = connection().path();
    ASSERT_TRUE(openPath(path));
    EXPECT_EQ(gui::loadWindowMemory().path, path);
}

// Two windows, two simulated devices: each window's panel reads its own device, and closing one
// window leaves the other working.
TEST_F(WindowMemoryTest, TwoWindowsWatchTwoDevicesSideBySide) {
    // The QPointer turns null when the window is destroyed, which is how the end of the test sees
    // that closing also deleted it.
    QPointer<gui::MainWindow> second = window_->openNewWindow();
    ASSERT_TRUE(second);
    struct Closer {
        QPointer<gui::MainWindow>& window;
        // A failed ASSERT returns from the test early, and this then deletes the second window.
        // After a normal run the referenced pointer is already null, and deleting null does
        // nothing.
        ~Closer() { delete window.data(); }
    } const closer{second};
    EXPECT_TRUE(second->isVisible());
    EXPECT_NE(second->windowPort()->port(), window_->windowPort()->port());

    window_->startSimulation(SimulatedDevice::RtlsAnchor);
    ASSERT_TRUE(openPath(connection().path()));
    second->startSimulation(SimulatedDevice::RtlsTracker);
    second->openPort();
    ASSERT_TRUE(waitUntil([&] { return second->windowPort()->isOpen(); }))
        << second->connectionPanel()->failureText().toStdString();
    EXPECT_NE(second->windowPort()->path(), window_->windowPort()->path());

    // Only the exact text of a successful reading ends the wait with true; a failure leaves
    // another text, and the wait runs out and gives false.
    auto read = [](gui::MainWindow& window) {
        window.rtlsPanel()->readConfiguration();
        return waitUntil([&] {
            return window.rtlsPanel()->lastResult() == QStringLiteral("Read configuration: done");
        });
    };
    ASSERT_TRUE(read(*window_));
    ASSERT_TRUE(read(*second));
    // The devices are of different kinds, so a panel that had read the other window's device would
    // show the wrong type.
    EXPECT_EQ(window_->rtlsPanel()->configuration().device_type, RtlsDevice::ANCHOR);
    EXPECT_EQ(second->rtlsPanel()->configuration().device_type, RtlsDevice::TRACKER);

    second->close();
    ASSERT_TRUE(waitUntil([&] {
        // Handling events by hand does not carry out deleteLater, so the deferred deletions are
        // sent explicitly; without this the pointer might never turn null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return second.isNull();
    }));
    EXPECT_TRUE(window_->isVisible());
    EXPECT_TRUE(window_->windowPort()->isOpen());
    window_->rtlsPanel()->setLed(false);
    EXPECT_TRUE(settle());
    EXPECT_TRUE(waitUntil([&] {
        return window_->rtlsPanel()->lastResult() == QStringLiteral("LED off: done");
    })) << window_->rtlsPanel()->lastResult().toStdString();
}

// The menu's New window: one more window, which goes away when closed while the first stays.
TEST_F(WindowMemoryTest, FileNewWindowOpensAWindowThatGoesWhenClosed) {
    // The application's top-level widgets can include menus and other windows, so the cast keeps
    // the main windows alone.
    auto windows = [] {
        QList<QPointer<gui::MainWindow>> found;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* window = qobject_cast<gui::MainWindow*>(widget)) {
                found.append(window);
            }
        }
        return found;
    };
    ASSERT_EQ(windows().size(), 1);
    auto* action = window_->findChild<QAction*>(QStringLiteral("newWindowAction"));
    ASSERT_NE(action, nullptr);
    action->trigger();
    auto const both = windows();
    ASSERT_EQ(both.size(), 2);
    // Qt promises no order for top-level widgets, so the new window is found as the one that is
    // not the fixture's.
    QPointer<gui::MainWindow> const added = both[0] == window_.get() ? both[1] : both[0];
    EXPECT_TRUE(added->isVisible());
    added->close();
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return added.isNull();
    }));
    EXPECT_EQ(windows().size(), 1);
    EXPECT_TRUE(window_->isVisible());
}

// Anchors read in one window stand on the map of a tracker watched in another, and on the map of
// the next run.
TEST_F(WindowMemoryTest, AnchorsAreSharedBetweenWindowsAndKeptForTheNextRun) {
    gui::MapAnchor const first{QStringLiteral("A01"), 0, 0, 2000};
    gui::MapAnchor const second_anchor{QStringLiteral("A02"), 9000, 500, 2100};
    // This anchor is set before the second window exists, so that window must pick it up when it
    // starts. The other is set while both are open, so the first window must be told of the
    // change.
    window_->rtlsPanel()->floorMap()->setAnchor(first);
    {
        std::unique_ptr<gui::MainWindow> second(window_->openNewWindow());
        auto* map = second->rtlsPanel()->floorMap();
        ASSERT_EQ(map->view()->anchors(), std::vector<gui::MapAnchor>{first});
        map->setAnchor(second_anchor);
    }
    std::vector<gui::MapAnchor> const both{first, second_anchor};
    EXPECT_EQ(window_->rtlsPanel()->topView()->anchors(), both);
    // With both earlier windows gone, the next one can take the anchors only from what was kept
    // outside them.
    window_.reset();

    gui::MainWindow next(gui::makeConsolePort(), nullptr);
    EXPECT_EQ(next.rtlsPanel()->topView()->anchors(), both);
    EXPECT_EQ(next.rtlsPanel()->floorMap()->anchorTable()->rowCount(), 2);
}

TEST(AboutText, TellsTheConsolesQtsAndTheDriversVersions) {
    QString const text = gui::aboutText();
    EXPECT_TRUE(text.contains(QStringLiteral("UWB console %1").arg(gui::consoleVersion())))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromLatin1(qVersion()))) << text.toStdString();
    // The version must appear exactly twice, once after the console's name and once more, so
    // dropping or repeating a mention fails.
    EXPECT_EQ(text.count(gui::consoleVersion()), 2) << text.toStdString();
    // The pattern is tied to both ends: 1.2.3 passes, while 1.2 and 1.2.3-beta do not.
    EXPECT_TRUE(
        gui::consoleVersion().contains(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$"))));
}

}  // namespace
}  // namespace velmora::tests
