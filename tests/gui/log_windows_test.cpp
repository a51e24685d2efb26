// Each window's log pane shows its own device's lines, not another window's, unless the user
// asks for every window's.

#include <gtest/gtest.h>

#include <QPointer>

#include <gui/RtlsPanel.h>
#include <gui/SimulatedDevices.h>

#include <tests/gui/WindowFixture.h>

namespace velmora::tests {
namespace {

using gui::SimulatedDevice;
using LogWindowsTest = WindowFixture;

// Runs two windows in one process, the fixture's own and a second one opened from it, each with
// its own simulated device. Both configurations are read so that both ports write log lines, and
// the panes are compared only after that.
TEST_F(LogWindowsTest, EachPaneShowsItsOwnDeviceOrEveryWindowWhenAsked) {
    QPointer<gui::MainWindow> second = window_->openNewWindow();
    ASSERT_TRUE(second);
    // Deletes the second window on every way out, including a failed ASSERT, which returns from
    // the test at once. The guard holds the QPointer by reference, so a window already gone reads
    // as null and the delete does nothing.
    struct Closer {
        QPointer<gui::MainWindow>& window;
        ~Closer() { delete window.data(); }
    } const closer{second};
    window_->logPane()->setMinimumLevel(spdlog::level::debug);
    second->logPane()->setMinimumLevel(spdlog::level::debug);

    window_->startSimulation(SimulatedDevice::RtlsAnchor);
    ASSERT_TRUE(openPath(connection().path()));
    second->startSimulation(SimulatedDevice::RtlsTracker);
    second->openPort();
    ASSERT_TRUE(waitUntil([&] { return second->windowPort()->isOpen(); }));
    window_->rtlsPanel()->readConfiguration();
    second->rtlsPanel()->readConfiguration();

    // The drivers' lines of each port begin with its path.
    QString const mine = window_->windowPort()->path() + " [";
    QString const theirs = second->windowPort()->path() + " [";
    auto* pane = window_->logPane();
    auto* other_pane = second->logPane();
    // The checks that a line is absent mean something only once both ports have logged, so this
    // waits for each pane's own lines and for both configurations.
    ASSERT_TRUE(waitUntil([&] {
        return pane->shownText().contains(mine) && other_pane->shownText().contains(theirs) &&
               window_->rtlsPanel()->configurationKnown() &&
               second->rtlsPanel()->configurationKnown();
    }));
    EXPECT_FALSE(pane->allWindows());
    EXPECT_FALSE(pane->shownText().contains(theirs));
    EXPECT_FALSE(other_pane->shownText().contains(mine));

    // The window's own lines too: the simulated device it started.
    QString const started = "Simulated RTLS tracker started on " + second->windowPort()->path();
    EXPECT_TRUE(other_pane->shownText().contains(started));
    EXPECT_FALSE(pane->shownText().contains(started));

    // Nothing is waited for after the switch, so the pane must bring back lines logged earlier,
    // not just let new ones through. The second pane's choice stays as it was.
    pane->setAllWindows(true);
    EXPECT_TRUE(pane->shownText().contains(mine));
    EXPECT_TRUE(pane->shownText().contains(theirs));
    EXPECT_FALSE(other_pane->shownText().contains(mine));
    pane->setAllWindows(false);
    EXPECT_FALSE(pane->shownText().contains(theirs));
}

}  // namespace
}  // namespace velmora::tests
