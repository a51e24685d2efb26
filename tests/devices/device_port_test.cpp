// The port stack every program builds for a device: its open failures, its lost-device check, and
// the RTLS layer that never hands on the rest of a line cut by emptying the input.

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <devices/DevicePort.h>
#include <devices/ReconnectPolicy.h>
#include <tests/support/PtyPair.h>
#include <tests/support/TempDir.h>

namespace velmora::devices {
namespace {

using namespace std::chrono_literals;

DevicePortOptions on(std::string const& path) {
    DevicePortOptions options;
    options.path = path;
    options.timeout = 200ms;
    return options;
}

// Bytes sent into the pty may take a moment to show up at the other end, so this polls up to 100
// times, 5 ms apart, about half a second. The result comes from a fresh look after the loop, so
// bytes that arrive during the last sleep still count.
bool waitForInput(portlink::ISerial& port, std::size_t bytes) {
    for (int i = 0; i < 100 && port.available() < bytes; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    return port.available() >= bytes;
}

TEST(DevicePort, TheRtlsLayerDropsTheRestOfALineCutByEmptyingTheInput) {
    tests::PtyPair pty;
    DevicePort device(on(pty.path()));
    // open() returns the failure, so an empty optional means the port is open.
    ASSERT_FALSE(device.open().has_value());
    auto& lines = *device.rtlsPort();

    pty.send("7,0xa01,1,2,3");  // a line under way when the stream starts
    // All 13 characters of the cut line must be in the input before it is emptied. Any that came
    // later would be left in front of the next send and change what is tested.
    ASSERT_TRUE(waitForInput(lines, 13));
    lines.flushInput();  // as the stream thread does before its first read
    pty.send(",4,5,6\n8,0xa01,1,2,3,4,5,6\n");
    EXPECT_EQ(lines.readline(200, '\n'), "8,0xa01,1,2,3,4,5,6");
}

TEST(DevicePort, AnEmptiedInputAtALineEndKeepsTheNextLine) {
    tests::PtyPair pty;
    DevicePort device(on(pty.path()));
    ASSERT_FALSE(device.open().has_value());
    auto& lines = *device.rtlsPort();

    pty.send("7,0xa01,1,2,3,4,5,6\n");
    ASSERT_TRUE(waitForInput(lines, 20));
    lines.flushInput();
    pty.send("8,0xa01,1,2,3,4,5,6\n");
    EXPECT_EQ(lines.readline(200, '\n'), "8,0xa01,1,2,3,4,5,6");
}

TEST(DevicePort, ARegularFileIsRefusedAndLeftUntouched) {
    tests::TempDir dir;
    std::string const file = dir.path() + "/victim.txt";
    std::ofstream(file) << "keep me\n";
    DevicePort device(on(file));
    auto const failure = device.open();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->message(), "cannot open " + file + ": it is not a serial device");
    EXPECT_FALSE(device.isOpen());
    // Reading the file back shows that the refused open neither truncated it nor wrote to its
    // start.
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");
}

TEST(DevicePort, ASecondStackOnTheSameDeviceIsToldWhoHoldsIt) {
    tests::PtyPair pty;
    DevicePort first(on(pty.path()));
    ASSERT_FALSE(first.open().has_value());
    DevicePort second(on(pty.path()));
    auto const failure = second.open();
    ASSERT_TRUE(failure.has_value());
    // Only the start of the message is compared, since the program name and pid after it change
    // from run to run. The first stack must stay open until here, or there would be no holder to
    // name.
    EXPECT_EQ(failure->message().rfind("cannot open " + pty.path() + ": busy (used by ", 0), 0u)
        << failure->message();
}

TEST(DevicePort, ALostDeviceIsToldByEveryLayer) {
    tests::PtyPair pty;
    DevicePort device(on(pty.path()));
    ASSERT_FALSE(device.open().has_value());
    EXPECT_FALSE(device.lost());
    // Both ends the test holds are closed, so the device's own descriptor is the one left on the
    // line.
    pty.closeMaster();
    pty.closeSlaveKeeper();
    unsigned char byte = 0;
    device.rtlsPort()->read(&byte, 1);  // only a read finds the device gone
    EXPECT_TRUE(device.lost());
    EXPECT_TRUE(device.rtlsPort()->deviceLost());
    EXPECT_TRUE(device.beaconPort()->deviceLost());
    device.close();
    // Closing clears the lost state, so the same object does not start its next open as lost.
    EXPECT_FALSE(device.lost());
}

// Both pty pairs stay alive throughout, so the opened line itself never fails. Only the change of
// where the link leads can make lost() true.
TEST(DevicePort, APathThatLeadsToAnotherNodeIsALostDevice) {
    tests::TempDir dir;
    tests::PtyPair first;
    tests::PtyPair replaced;
    std::string const link = dir.path() + "/tracker";
    ASSERT_EQ(::symlink(first.path().c_str(), link.c_str()), 0);
    DevicePort device(on(link));
    ASSERT_FALSE(device.open().has_value());
    EXPECT_FALSE(device.lost());
    // The adapter was re-plugged and its name now leads to a new node, though nothing read.
    ASSERT_EQ(::unlink(link.c_str()), 0);
    ASSERT_EQ(::symlink(replaced.path().c_str(), link.c_str()), 0);
    EXPECT_TRUE(device.lost());
}

TEST(ReconnectPolicy, WaitsTheIntervalThenBacksOffToTheLongestAndStartsAgainWhenBack) {
    ReconnectPolicy policy(100ms, 350ms);
    EXPECT_EQ(policy.nextWait(), 100ms);
    EXPECT_EQ(policy.nextWait(), 200ms);
    // The wait doubles up to the longest: 100, 200, then 350 because 400 would pass the limit, and
    // it stays there until reset().
    EXPECT_EQ(policy.nextWait(), 350ms);
    EXPECT_EQ(policy.nextWait(), 350ms);
    policy.reset();
    EXPECT_EQ(policy.nextWait(), 100ms);
    // A policy built without arguments does not back off: its second wait equals its first.
    ReconnectPolicy every_second;
    EXPECT_EQ(every_second.nextWait(), ReconnectPolicy::kInterval);
    EXPECT_EQ(every_second.nextWait(), ReconnectPolicy::kInterval);
}

}  // namespace
}  // namespace velmora::devices
