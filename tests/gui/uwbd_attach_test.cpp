// The console attached to a real uwbd: uwbd as a child process with its devices on the emulators
// and a real broker, the console's dialog and device windows on its control socket.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include <QAction>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include <control/ControlClient.h>

#include <gui/AttachDialog.h>
#include <gui/ConsoleSettings.h>
#include <gui/FloorMap.h>
#include <gui/MainWindow.h>
#include <gui/PolarView.h>
#include <gui/TopView.h>
#include <gui/UwbdWindow.h>

#include <tests/gui/ScriptedControlSocket.h>
#include <tests/gui/WindowFixture.h>
#include <tests/uwbd/ServiceFixture.h>

namespace velmora::tests {
namespace {

// uwbd answers an operation after the device's exchange; a loaded machine may be slow.
constexpr auto kAnswerLimit = std::chrono::milliseconds(20000);

// Drives a real uwbd through its control socket from the console's own windows. Most tests create
// the emulated device, start uwbd with controlTable(), wait until the device is online, then call
// listedDialog() and open(). The checks compare three sides: what the window shows, what its
// attachment reports and what the emulated device holds.
class UwbdAttachTest : public ServiceFixture {
protected:
    QString socketPath() const { return QString::fromStdString(path("control.sock")); }
    // The leading newline puts the [control] header on a line of its own, whatever configuration
    // text comes before it. The path must stay the one socketPath() gives, or the dialog would
    // look for uwbd elsewhere.
    std::string controlTable() const {
        return "\n[control]\nsocket = \"" + path("control.sock") + "\"\n";
    }

    // A dialog of a console window on the test's uwbd, with uwbd's devices listed.
    gui::AttachDialog* listedDialog(std::size_t devices) {
        // Assigning window_ destroys an earlier console window, so a test calls this once and uses
        // the returned dialog only while window_ lives.
        window_ = std::make_unique<gui::MainWindow>(gui::makeConsolePort(), nullptr);
        gui::AttachDialog* dialog = window_->attachToUwbd();
        dialog->setSocket(socketPath());
        dialog->listDevices();
        // The list arrives asynchronously, so the wait is on the exact number of devices. A
        // timeout is recorded as a failure but the dialog is still returned, because a fatal
        // assertion cannot be used in a function that returns a value.
        EXPECT_TRUE(waitUntil([&] { return dialog->devices().size() == devices; }, kOnlineLimit))
            << dialog->messageShown().toStdString();
        return dialog;
    }

    // The window of the listed device `name`, online.
    gui::UwbdWindow* open(gui::AttachDialog* dialog, QString const& name) {
        // Devices are found by name, so a test does not depend on the order in which uwbd lists
        // them. The matching index is also the row that openDevice() takes.
        for (std::size_t row = 0; row < dialog->devices().size(); ++row) {
            if (dialog->devices()[row].name == name) {
                windows_.emplace_back(dialog->openDevice(static_cast<int>(row)));
                auto* window = windows_.back().get();
                // A window that does not get online in time is recorded as a failure and still
                // returned; null means only that the name was not listed.
                EXPECT_TRUE(waitUntil([&] { return window->stateShown() == "online"; }))
                    << window->stateShown().toStdString();
                return window;
            }
        }
        ADD_FAILURE() << "no device " << name.toStdString();
        return nullptr;
    }

    // The locals of the test body, such as an emulated device or the scripted socket, are already
    // destroyed when this runs. Device windows go first, then the console window whose dialog
    // opened them.
    void TearDown() override {
        windows_.clear();
        window_.reset();
    }

    std::unique_ptr<gui::MainWindow> window_;
    // Owns the windows that openDevice() returns as raw pointers. Pointers handed out by open()
    // stay valid when the vector grows, since only the unique_ptrs move, and they end with
    // TearDown().
    std::vector<std::unique_ptr<gui::UwbdWindow>> windows_;
};

TEST_F(UwbdAttachTest, TheDialogListsUwbdsDevicesAndRemembersTheSocket) {
    auto tag = tracker("tag1");
    auto remote = beacon("beacon1", 10.0);
    startUwbd(device("tag1", "rtls", "tag1") + device("beacon1", "beacon", "beacon1"),
              controlTable());
    // Both devices have to be online before the dialog asks, because the states in its table are
    // compared with "online" below without a further wait.
    ASSERT_TRUE(waitForState("tag1", "online"));
    ASSERT_TRUE(waitForState("beacon1", "online"));

    gui::AttachDialog* dialog = listedDialog(2);
    QTableWidget const* table = dialog->deviceTable();
    ASSERT_EQ(table->rowCount(), 2);
    // Keyed by the name in column 0, with kind and state from columns 1 and 2, so row order does
    // not matter. A missing device gives a pair of empty strings and fails the comparison.
    std::map<QString, std::pair<QString, QString>> shown;
    for (int row = 0; row < table->rowCount(); ++row) {
        shown[table->item(row, 0)->text()] = {table->item(row, 1)->text(),
                                              table->item(row, 2)->text()};
    }
    EXPECT_EQ(shown["tag1"], std::make_pair(QString("rtls"), QString("online")));
    EXPECT_EQ(shown["beacon1"], std::make_pair(QString("beacon"), QString("online")));

    open(dialog, "beacon1");
    EXPECT_EQ(gui::loadUwbdSocket(), socketPath()) << "the next dialog starts with it";
    EXPECT_EQ(stopUwbd(), 0);
}

TEST_F(UwbdAttachTest, AnUnreachableSocketIsSaidInTheDialog) {
    // No uwbd is started in this test, so nothing answers at socketPath().
    window_ = std::make_unique<gui::MainWindow>(gui::makeConsolePort(), nullptr);
    // From the File menu.
    auto* action = window_->menuBar()->findChild<QAction*>("attachUwbdAction");
    ASSERT_NE(action, nullptr);
    action->trigger();
    auto* dialog = window_->findChild<gui::AttachDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    // Has to be checked before setSocket() replaces the text.
    EXPECT_EQ(dialog->socket(), "/run/uwbd/control.sock") << "uwbd's usual socket at first";
    dialog->setSocket(socketPath());
    dialog->listDevices();
    // Waits for the end of the listing, not for a device count: the count expected here is 0,
    // which would hold before the attempt had even finished.
    ASSERT_TRUE(waitUntil([&] { return !dialog->listing(); }));
    EXPECT_TRUE(dialog->messageShown().contains("cannot reach uwbd"))
        << dialog->messageShown().toStdString();
    EXPECT_EQ(dialog->deviceTable()->rowCount(), 0);
    // With an empty list even row 0 is out of range, and openDevice() answers with null.
    EXPECT_EQ(dialog->openDevice(0), nullptr);
}

// Lines of wrong shapes are passed over; the watch and the dialog go on.
TEST_F(UwbdAttachTest, AnswersOfWrongShapesAreLeftOut) {
    // Of the three list entries, 1 is no object and the second has a number as its name, so only
    // "tag1" is kept. Its status is a string where an object belongs, which leaves its state
    // empty. The later lines mix valid states with malformed ones, and the valid "offline" at the
    // end marks that all were taken.
    ScriptedControlSocket socket(
        path("control.sock"),
        {R"({"type":"devices","devices":[1,{"name":3,"kind":"rtls"},{"name":"tag1","kind":"rtls","status":"x"}]})",
         R"({"type":"watching","device":"tag1"})", R"({"type":"device_status","state":"online"})",
         R"({"type":7})", R"({"type":"device_status","state":["lost"]})",
         R"({"type":"lost_messages","count":"many"})", R"({"type":"tracker_frame","position":"x"})",
         R"({"type":"tracker_frame"})", R"({"type":"beacon_point","distance_m":"far"})",
         R"({"type":"device_operation","ok":"yes","operation":5,"data":[]})",
         R"({"type":"device_status","state":"offline"})"});
    gui::AttachDialog* dialog = listedDialog(1);
    ASSERT_EQ(dialog->devices().size(), 1u);
    EXPECT_EQ(dialog->devices()[0].name, "tag1");
    EXPECT_EQ(dialog->devices()[0].state, "");

    // open() is not used here: it waits for "online", and the script moves on to "offline", so
    // that state could pass unseen.
    windows_.emplace_back(dialog->openDevice(0));
    gui::UwbdWindow* window = windows_.back().get();
    // The last line is taken after all the others.
    ASSERT_TRUE(waitUntil([&] {
        return window->attachment()->state() == gui::UwbdAttachment::State::Offline;
    })) << window->stateShown().toStdString();
    // Neither the tracker frames nor the beacon point above carry usable values, so none is
    // counted. The operation answer with "yes" for ok leaves no result line either.
    EXPECT_EQ(window->positionsReceived(), 0);
    EXPECT_EQ(window->resultShown(), "");
}

TEST_F(UwbdAttachTest, ATrackerShowsItsPositionsAndItsUpdateTimeIsSetThroughUwbd) {
    auto tag = tracker("tag1");
    startUwbd(device("tag1", "rtls", "tag1"), controlTable());
    ASSERT_TRUE(waitForState("tag1", "online"));
    gui::UwbdWindow* window = open(listedDialog(1), "tag1");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->isTracker());

    ASSERT_TRUE(waitUntil([&] { return window->positionsReceived() >= 10; }, kOnlineLimit));
    EXPECT_GT(window->floorMap()->view()->pointCount(), 0u);
    EXPECT_TRUE(waitUntil([&] { return window->positionShown().endsWith(" mm"); }))
        << window->positionShown().toStdString();
    EXPECT_GT(window->anchorTable()->rowCount(), 0) << "the anchors of the latest frame";
    EXPECT_FALSE(window->valuesStale()) << "frames come";
    EXPECT_TRUE(waitUntil([&] { return window->rateShown().toDouble() > 1.0; }))
        << window->rateShown().toStdString();

    // As the user does it: the number, then Set.
    auto* update_time = window->findChild<QSpinBox*>("uwbdUpdateTime");
    ASSERT_NE(update_time, nullptr);
    auto* set = window->findChild<QPushButton*>("uwbdSetUpdateTime");
    EXPECT_FALSE(set->isEnabled()) << "nothing to send before a value is read or typed";
    update_time->setValue(300);
    ASSERT_TRUE(set->isEnabled());
    QTest::mouseClick(set, Qt::LeftButton);
    // The click has to register the operation as pending before it returns, otherwise this wait
    // would end at once and the result would be checked too early.
    ASSERT_TRUE(
        waitUntil([&] { return window->attachment()->pendingOperations() == 0; }, kAnswerLimit));
    EXPECT_EQ(window->resultShown(), "rtls.set.update-time: update time: 300 ms");
    EXPECT_TRUE(window->valuesShown().contains("update_time_ms: 300"))
        << "read back from the device: " << window->valuesShown().toStdString();
    // Asks the emulated device itself, so the value is known to have gone all the way and not just
    // to be echoed in the window.
    EXPECT_EQ(tag->settings().update_time_ms, 300);
    // The stream goes on after the change.
    long const after = window->positionsReceived();
    EXPECT_TRUE(waitUntil([&] { return window->positionsReceived() >= after + 3; }, kOnlineLimit));
    EXPECT_EQ(stopUwbd(), 0);
}

// Each row: an operation and its arguments, and what the result line then says.
struct OperationCase {
    char const* operation;
    char const* args;
    // Compared as the start of the result line, which leaves the details of an answer open.
    char const* shown;
};

TEST_F(UwbdAttachTest, OperationsShowUwbdsAnswerOrItsError) {
    auto tag = tracker("tag1");
    startUwbd(device("tag1", "rtls", "tag1"), controlTable());
    ASSERT_TRUE(waitForState("tag1", "online"));
    gui::UwbdWindow* window = open(listedDialog(1), "tag1");
    ASSERT_NE(window, nullptr);

    // The refusals have different grounds: 150 is not a multiple of 100, and beacon.span is sent
    // to a tracker. The label is set in the second row and must survive the rows after it, as it
    // is checked after the loop.
    OperationCase const cases[] = {
        {"rtls.config", "{}", "rtls.config: "},
        {"rtls.set.label", R"({"label": "A2B"})", "rtls.set.label: "},
        {"rtls.set.update-time", R"({"ms": 150})",
         "rtls.set.update-time: failed: the update time must be a multiple of 100 ms"},
        {"beacon.span", R"({"span": 900})", "beacon.span: failed: "},
        {"rtls.stream", R"({"state": "off"})", "rtls.stream: failed: "},
    };
    for (auto const& entry : cases) {
        window->runOperation(entry.operation, nlohmann::ordered_json::parse(entry.args));
        // One operation at a time, so that the result line belongs to this row and not to the one
        // before.
        ASSERT_TRUE(
            waitUntil([&] { return window->attachment()->pendingOperations() == 0; }, kAnswerLimit))
            << entry.operation;
        EXPECT_TRUE(window->resultShown().startsWith(entry.shown))
            << entry.operation << ": " << window->resultShown().toStdString();
    }
    EXPECT_EQ(tag->settings().label, 0xA2B);

    // Another client's change shows too, as watchers hear of it.
    control::ControlClient other(path("control.sock"));
    other.send({{"request", "operation"},
                {"device", "tag1"},
                {"operation", "rtls.set.led"},
                {"args", {{"state", "off"}}}});
    // The window has no operation of its own pending now, so the wait is on the text that reaches
    // it as a watcher.
    EXPECT_TRUE(waitUntil([&] { return window->resultShown().contains("by another client"); },
                          kAnswerLimit))
        << window->resultShown().toStdString();
    EXPECT_TRUE(window->resultShown().startsWith("rtls.set.led"))
        << window->resultShown().toStdString();
    EXPECT_TRUE(window->valuesShown().contains("device_label"))
        << window->valuesShown().toStdString();
    EXPECT_EQ(stopUwbd(), 0);
}

TEST_F(UwbdAttachTest, ABeaconShowsDistanceAndAngleAndTakesItsSpan) {
    auto remote = beacon("beacon1", 10.0);
    startUwbd(device("beacon1", "beacon", "beacon1"), controlTable());
    ASSERT_TRUE(waitForState("beacon1", "online"));
    gui::UwbdWindow* window = open(listedDialog(1), "beacon1");
    ASSERT_NE(window, nullptr);
    ASSERT_FALSE(window->isTracker());

    ASSERT_TRUE(waitUntil([&] { return window->positionsReceived() >= 5; }, kOnlineLimit));
    EXPECT_TRUE(window->distanceShown().endsWith(" m")) << window->distanceShown().toStdString();
    EXPECT_TRUE(window->angleShown().contains("rad")) << window->angleShown().toStdString();
    EXPECT_GT(window->polarView()->pointCount(), 0u);

    window->setSpan(900);
    ASSERT_TRUE(
        waitUntil([&] { return window->attachment()->pendingOperations() == 0; }, kAnswerLimit));
    // A refusal starts with the same words, as in "beacon.span: failed: ", so the absence of
    // "failed" is checked too.
    EXPECT_TRUE(window->resultShown().startsWith("beacon.span: ") &&
                !window->resultShown().contains("failed"))
        << window->resultShown().toStdString();
    EXPECT_EQ(remote->state().span, 900);
    EXPECT_EQ(stopUwbd(), 0);
}

TEST_F(UwbdAttachTest, TheWindowShowsLostStatesAndWatchesAgainWhenUwbdIsBack) {
    auto tag = tracker("tag1");
    startUwbd(device("tag1", "rtls", "tag1"), controlTable());
    ASSERT_TRUE(waitForState("tag1", "online"));
    gui::UwbdWindow* window = open(listedDialog(1), "tag1");
    ASSERT_NE(window, nullptr);
    // Some frames have to arrive first, so that there is a last frame whose age and values can go
    // stale below.
    ASSERT_TRUE(waitUntil([&] { return window->positionsReceived() >= 3; }, kOnlineLimit));

    tag->hangUp();
    // uwbd notices the loss first and the window hears of it from uwbd, hence two waits in this
    // order.
    ASSERT_TRUE(waitForState("tag1", "lost", kOnlineLimit)) << uwbd_->log();
    ASSERT_TRUE(waitUntil([&] { return window->stateShown().startsWith("Device lost"); }))
        << window->stateShown().toStdString() << uwbd_->log();
    EXPECT_EQ(window->rateShown(), "0.0") << "no rate while the device is lost";
    EXPECT_TRUE(window->valuesStale());
    EXPECT_TRUE(window->ageShown().startsWith("last frame")) << window->ageShown().toStdString();

    EXPECT_EQ(stopUwbd(), 0);
    // Now the connection to uwbd itself is lost, not just the device. The text also began with
    // "Device lost" before, so the longer prefix below is what tells the two cases apart.
    ASSERT_TRUE(waitUntil([&] {
        return window->attachment()->state() == gui::UwbdAttachment::State::Gone;
    })) << window->stateShown().toStdString();
    EXPECT_TRUE(window->stateShown().startsWith("Device lost: uwbd at "))
        << window->stateShown().toStdString();
    // Settings go nowhere now; asking fails at once with the reason.
    window->readConfiguration();
    // The request ends by failing without any device exchange, so the default limit is enough here
    // in place of kAnswerLimit.
    ASSERT_TRUE(waitUntil([&] { return window->attachment()->pendingOperations() == 0; }));
    EXPECT_TRUE(window->resultShown().contains("failed: cannot reach uwbd"))
        << window->resultShown().toStdString();

    // uwbd back, the device too: the window watches again by itself.
    tag.reset();
    tag = tracker("tag1");
    startUwbd(device("tag1", "rtls", "tag1"), controlTable());
    // Nothing is called on the window between the restart and this wait. It can find uwbd again
    // because controlTable() gives the same socket path as before.
    ASSERT_TRUE(waitUntil([&] { return window->stateShown() == "online"; }, kOnlineLimit))
        << window->stateShown().toStdString();
    long const before = window->positionsReceived();
    EXPECT_TRUE(waitUntil([&] { return window->positionsReceived() >= before + 3; }, kOnlineLimit));
    EXPECT_TRUE(waitUntil([&] { return !window->valuesStale(); }));
    EXPECT_EQ(stopUwbd(), 0);
}

}  // namespace
}  // namespace velmora::tests
