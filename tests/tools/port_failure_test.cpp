// A port that cannot be opened: exit status 3 and one line with the port, the system's reason
// and, for a permission error, the group that owns the device.

#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <devices/OpenFailure.h>

#include <tests/tools/Uwbctl.h>

namespace fs = std::filesystem;
using velmora::tests::runChild;
using velmora::tests::runUwbctl;
using velmora::tests::uwbctl;

namespace {

TEST(PortFailure, MissingPortExitsThreeNamingPortAndReason) {
    auto const result = runUwbctl({"--port", "/dev/ttyUSB-missing", "remote", "show"});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, "uwbctl: cannot open /dev/ttyUSB-missing: No such file or directory\n");
    EXPECT_EQ(result.out, "");
}

TEST(PortFailure, DirectoryIsNoPort) {
    auto const result = runUwbctl({"--port", "/", "beacon", "info"});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, "uwbctl: cannot open /: it is not a serial device\n");
}

TEST(PortFailure, UnsupportedBaudRateIsWrongUsageNamingTheRates) {
    auto const result = runUwbctl({"--port", "/dev/null", "--baud", "4800", "remote", "show"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err,
              "uwbctl: --baud: the port supports 9600, 19200, 38400, 57600 and 115200 baud, not "
              "'4800'; see 'uwbctl remote show --help'\n");
}

TEST(PortFailure, VerboseShowsThePortsOwnLines) {
    auto const result = runUwbctl({"--verbose", "--port", "/dev/ttyUSB-missing", "remote", "show"});
    EXPECT_EQ(result.status, 3);
    EXPECT_NE(result.err.find("Failed to open serial port: No such file or directory"),
              std::string::npos);
}

// A device node stand-in (a terminal's numbers: those of /dev/tty, since one of another class
// such as /dev/null is refused before it is opened) owned by a group, with no permissions for
// others.
class GroupOwnedDevice : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "uwbctl-perm-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        device_ = (fs::path(dir_) / "ttyUSB0").string();
        if (::mknod(device_.c_str(), S_IFCHR | 0660, ::makedev(5, 0)) != 0) {
            std::ofstream(device_).put('\0');  // no device nodes allowed: a file, for the message
            node_ = false;
        }
        group const* dialout = ::getgrnam("dialout");
        group_ = dialout != nullptr ? dialout->gr_name : "";
        gid_t const gid = dialout != nullptr ? dialout->gr_gid : ::getgid();
        ASSERT_EQ(::chown(device_.c_str(), ::getuid(), gid), 0);
        ASSERT_EQ(::chmod(device_.c_str(), 0660), 0);
        if (group_.empty()) {
            group_ = std::to_string(gid);
        }
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string dir_;
    std::string device_;
    std::string group_;
    bool node_ = true;
};

TEST_F(GroupOwnedDevice, PermissionMessageNamesTheOwningGroup) {
    EXPECT_EQ(velmora::devices::describeOpenFailure(device_, EACCES, 115200).message(),
              "cannot open " + device_ + ": Permission denied (the device belongs to group '" +
                  group_ + "'; add yourself with 'sudo usermod -aG " + group_ +
                  " $USER' and log in again)");
    EXPECT_EQ(velmora::devices::describeOpenFailure(device_, ENOENT, 115200).message(),
              "cannot open " + device_ + ": No such file or directory");
}

// Tests run as root, where permissions do not bite: the tool runs as the unprivileged user.
TEST_F(GroupOwnedDevice, UnprivilegedUserGetsExitThreeAndTheGroupHint) {
    if (::getuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0 || !node_) {
        GTEST_SKIP() << "needs root, device nodes and setpriv to run the tool as another user";
    }
    auto args = uwbctl({"--port", device_, "remote", "show"});
    args.insert(args.begin(),
                {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    auto const result = runChild(args);
    EXPECT_EQ(result.status, 3) << result.err;
    EXPECT_EQ(result.err,
              "uwbctl: " +
                  velmora::devices::describeOpenFailure(device_, EACCES, 115200).message() + "\n");
}

}  // namespace
