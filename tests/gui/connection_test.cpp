// Opening and closing the port from the window, and what the user sees when it fails.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <QComboBox>
#include <QPushButton>

#include <devices/OpenFailure.h>
#include <gui/LogRelay.h>
#include <tests/support/PtyPair.h>

#include <tests/gui/WindowFixture.h>

namespace velmora::tests {
namespace {

using ConnectionTest = WindowFixture;

TEST_F(ConnectionTest, MissingPathShowsTheSystemsReasonAndLeavesThePortClosed) {
    EXPECT_FALSE(openPath("/dev/velmora-no-such-device"));
    QString const message = connection().failureText();
    EXPECT_TRUE(message.contains("/dev/velmora-no-such-device")) << message.toStdString();
    // Compared with strerror at run time, since the wording of the reason belongs to the C library
    // and not to this test.
    EXPECT_TRUE(message.contains(QString::fromLatin1(std::strerror(ENOENT))))
        << message.toStdString();
    // Advice about joining a group belongs to refused permission and would mislead for a path that
    // does not exist.
    EXPECT_FALSE(message.contains("group")) << message.toStdString();
    EXPECT_FALSE(port_->isOpen());
    // The port's own line reaches the log pane too.
    EXPECT_TRUE(waitUntil(
        [&] { return window_->logPane()->shownText().contains("Failed to open serial port: "); }));
}

TEST_F(ConnectionTest, EmptyPathAsksForADeviceWithoutTouchingThePort) {
    EXPECT_FALSE(openPath(""));
    EXPECT_FALSE(connection().failureText().isEmpty());
    EXPECT_EQ(window_->windowPort()->pending(), 0);
}

TEST_F(ConnectionTest, OpensAPseudoTerminalLocksTheLineSettingsAndClosesAgain) {
    PtyPair pty;
    ASSERT_TRUE(openPath(QString::fromStdString(pty.path())));
    EXPECT_TRUE(port_->isOpen());
    EXPECT_TRUE(connection().failureText().isEmpty());
    // Looked up by object name, so renaming the widget makes this null; the assertion stops the
    // test before the pointer is used.
    auto* baud = window_->findChild<QComboBox*>("baudrate");
    ASSERT_NE(baud, nullptr);
    EXPECT_FALSE(baud->isEnabled());
    window_->closePort();
    // Closing finishes while the event loop runs, so the test waits for the port to report closed
    // and then for pending results to be delivered. Checked right after closePort, the two lines
    // below could still see the old state.
    ASSERT_TRUE(waitUntil([&] { return !window_->windowPort()->isOpen() && settle(); }));
    EXPECT_FALSE(port_->isOpen());
    EXPECT_TRUE(baud->isEnabled());
}

TEST(OpenFailureMessage, PermissionRefusalNamesTheGroupToJoin) {
    // The errno is passed in, so the test needs no real refusal, and /dev/null is a path whose
    // owner can be looked up.
    auto const failure = devices::describeOpenFailure("/dev/null", EACCES, 115200);
    EXPECT_EQ(failure.group, devices::owningGroupOf("/dev/null"));
    std::string const text = failure.message();
    EXPECT_NE(text.find(std::strerror(EACCES)), std::string::npos) << text;
    EXPECT_NE(text.find("group '" + failure.group + "'"), std::string::npos) << text;
    EXPECT_NE(text.find("usermod -aG"), std::string::npos) << text;
}

TEST(OpenFailureMessage, AnUnsupportedRateIsNamed) {
    // 4800 is not among the listed rates, so EINVAL is explained by the rate and not by the
    // system's general text.
    EXPECT_EQ(devices::describeOpenFailure("/dev/ttyUSB0", EINVAL, 4800).message(),
              "cannot open /dev/ttyUSB0: unsupported baudrate 4800 (the port supports 9600, "
              "19200, 38400, 57600 and 115200 baud)");
}

TEST(OpenFailureMessage, APermissionErrnoAloneGivesTheHint) {
    auto const failure = devices::describeOpenFailure("/dev/ttyUSB0", EACCES, 115200);
    EXPECT_NE(failure.message().find("dialout"), std::string::npos) << failure.message();
}

TEST(OpenFailureMessage, TakenFromTheErrnoOfTheFailedOpen) {
    // Compares the whole message, which also shows that nothing is added after the reason for
    // ENOENT.
    EXPECT_EQ(devices::describeOpenFailure("/dev/ttyUSB0", ENOENT, 115200).message(),
              "cannot open /dev/ttyUSB0: " + std::string(std::strerror(ENOENT)));
    auto const refused = devices::describeOpenFailure("/dev/null", EACCES, 115200);
    EXPECT_EQ(refused.group, devices::owningGroupOf("/dev/null"));
}

}  // namespace
}  // namespace velmora::tests

namespace velmora::tests {
namespace {

// The line that tells why an open failed keeps its place while empty, so the panels below it do
// not jump as it comes and goes.
TEST_F(ConnectionTest, StatusLinesComingAndGoingMoveNothing) {
    // Layout changes arrive as posted events, so they are delivered before measuring; otherwise
    // the old position could be read and a jump missed. The position is relative to the window, so
    // where the window stands does not matter.
    auto const settled_top = [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        return window_->panels()->mapTo(window_.get(), QPoint(0, 0)).y();
    };
    // Measured before any failure is shown, as the reference for all later checks.
    int const top = settled_top();
    connection().showFailure(QStringLiteral("Could not open /dev/ttyUSB9: No such file"));
    EXPECT_EQ(settled_top(), top);
    connection().showFailure({});
    EXPECT_EQ(settled_top(), top);
    // The same through a real failed open.
    EXPECT_FALSE(openPath("/dev/velmora-no-such-device"));
    EXPECT_EQ(settled_top(), top);
}

}  // namespace
}  // namespace velmora::tests
