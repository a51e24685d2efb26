// Who holds a busy device, paths that are no device, and the beacon's information text.

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <devices/BeaconExchange.h>
#include <devices/OpenFailure.h>
#include <devices/PortHolder.h>
#include <portlink/Serial.h>
#include <tests/support/PtyPair.h>

namespace fs = std::filesystem;

namespace velmora::devices {
namespace {

// The kernel cuts a command name to 15 characters, so the expected name is read from /proc rather
// than taken from the program's path. getline drops the newline that ends the entry.
std::string ownCommandName() {
    std::ifstream in("/proc/self/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

TEST(PortHolder, TheOpenerIsFoundByItsLockNotTheProcessKeepingTheOtherEnd) {
    tests::PtyPair pty;  // this process also keeps the line's slave open
    portlink::Serial port(pty.path());
    ASSERT_TRUE(port.open());
    auto const holder = findPortHolder(pty.path());
    ASSERT_TRUE(holder.has_value());
    EXPECT_EQ(holder->pid, ::getpid());
    EXPECT_EQ(holder->program, ownCommandName());
    // describeOpenFailure gets only the path and the error, so it looks up the holder itself. The
    // port must therefore still be open at this point.
    EXPECT_EQ(describeOpenFailure(pty.path(), EBUSY, 115200).reason(),
              "busy (used by " + ownCommandName() + ", pid " + std::to_string(::getpid()) + ")");
}

TEST(PortHolder, NobodyHoldsAMissingPath) {
    EXPECT_FALSE(findPortHolder("/dev/velmora-no-such-device").has_value());
    // With no holder to be found, the reason is the bare word, without empty brackets after it.
    EXPECT_EQ(describeOpenFailure("/dev/velmora-no-such-device", EBUSY, 115200).reason(), "busy");
}

struct PathCase {
    std::string name;
    std::string path;  // relative to a fresh folder, or absolute
    bool refused;
};

// Each case gets a fresh folder holding one regular file and one subfolder, which TearDown removes
// with all its contents, so cases cannot affect each other.
class NoDevice : public ::testing::TestWithParam<PathCase> {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velmora-nodev-XXXXXX").string();
        // mkdtemp writes the chosen name over the six X characters in place. It needs a writable
        // buffer, and dir_ may be set from pattern only after the call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        std::ofstream(dir_ / "notes.txt") << "field notes\n";
        fs::create_directory(dir_ / "folder");
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string resolve(std::string const& path) const {
        // The path must not be empty, because front() reads its first character.
        return path.front() == '/' ? path : (dir_ / path).string();
    }

    fs::path dir_;
};

TEST_P(NoDevice, OnlyExistingPathsThatAreNoCharacterDeviceAreRefused) {
    // A returned value is the refusal, and an empty optional lets the path go on to the real open.
    // A missing path is let through here; its error is worded by describeOpenFailure, as in the
    // ENOENT case below.
    auto const refusal = refuseNonDevice(resolve(GetParam().path));
    EXPECT_EQ(refusal.has_value(), GetParam().refused);
    if (refusal) {
        EXPECT_EQ(refusal->message(),
                  "cannot open " + resolve(GetParam().path) + ": it is not a serial device");
    }
}

// The file type alone does not decide: /dev/null and /dev/tty are both character devices, yet the
// first is refused and the second is not.
INSTANTIATE_TEST_SUITE_P(Paths, NoDevice,
                         ::testing::Values(PathCase{"regular_file", "notes.txt", true},
                                           PathCase{"folder", "folder", true},
                                           PathCase{"missing", "missing", false},
                                           PathCase{"memory_device", "/dev/null", true},
                                           PathCase{"terminal", "/dev/tty", false}),
                         [](auto const& info) { return info.param.name; });

struct FailureCase {
    std::string name;
    int error;
    unsigned baud;
    std::string reason;
};

class OpenFailureText : public ::testing::TestWithParam<FailureCase> {};

TEST_P(OpenFailureText, OneMessageNamesThePathAndTheReason) {
    // The error is handed in, so nothing is opened. The busy and refused cases count on this path
    // having no holder and no owning group to find; otherwise the reason would name them.
    auto const failure = describeOpenFailure("/dev/ttyUSB7", GetParam().error, GetParam().baud);
    EXPECT_EQ(failure.message(), "cannot open /dev/ttyUSB7: " + GetParam().reason);
}

// System errors are compared with strerror rather than fixed text, so the wording follows the C
// library in use. The baud rate shows up only in the EINVAL case, where 4800 is not among the five
// supported rates.
INSTANTIATE_TEST_SUITE_P(
    Errors, OpenFailureText,
    ::testing::Values(
        FailureCase{"missing", ENOENT, 115200, std::strerror(ENOENT)},
        FailureCase{"unsupported_rate", EINVAL, 4800,
                    "unsupported baudrate 4800 (the port supports 9600, 19200, 38400, 57600 and "
                    "115200 baud)"},
        FailureCase{"busy_without_a_known_holder", EBUSY, 115200, "busy"},
        FailureCase{"refused_without_a_known_group", EACCES, 115200,
                    std::string(std::strerror(EACCES)) +
                        " (add yourself to the group that owns the device, usually 'dialout', "
                        "and log in again)"}),
    [](auto const& info) { return info.param.name; });

TEST(OpenFailureText, ARefusedDeviceNamesTheGroupToJoin) {
    // The group is asked from the system, because its name can differ between machines. /dev/null
    // serves as a node that exists and has an owner, though the refusal itself is only passed in
    // as EACCES.
    std::string const group = owningGroupOf("/dev/null");
    ASSERT_FALSE(group.empty());
    EXPECT_EQ(describeOpenFailure("/dev/null", EACCES, 115200).message(),
              "cannot open /dev/null: " + std::string(std::strerror(EACCES)) +
                  " (the device belongs to group '" + group +
                  "'; add yourself with 'sudo "
                  "usermod -aG " +
                  group + " $USER' and log in again)");
    // An empty name stands for an unknown group, and the advice then falls back to the general
    // 'dialout' text.
    EXPECT_TRUE(owningGroupOf("/dev/velmora-no-such-device").empty());
}

struct InfoCase {
    std::string name;
    std::string read;  // what came after the first 0x01 byte, without the line end
    std::string text;
};

class InformationText : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InformationText, KeepsTheTextAfterTheLastLeadByte) {
    EXPECT_EQ(informationText(GetParam().read), GetParam().text);
}

// Everything up to the last 0x01 is cut, so 4D 04 B0 0B 77 01 in front of "MB fw 1.2" disappears.
// Without a 0x01 the content matters: "plain" is kept whole, while the bare report bytes give an
// empty text. A trailing carriage return is dropped, but a byte such as 0xFF inside the text
// stays.
INSTANTIATE_TEST_SUITE_P(
    Lines, InformationText,
    ::testing::Values(InfoCase{"plain", "MB fw 1.2", "MB fw 1.2"},
                      InfoCase{"carriage_return", "MB fw 1.2\r", "MB fw 1.2"},
                      InfoCase{"report_byte_looked_like_the_start",
                               "\x4d\x04\xb0\x0b\x77\x01MB fw 1.2", "MB fw 1.2"},
                      InfoCase{"report_bytes_only", "FM\x04\xb0\x0b", ""},
                      InfoCase{"bytes_that_are_not_ascii", "MB \xff v1", "MB \xff v1"}),
    [](auto const& info) { return info.param.name; });

}  // namespace
}  // namespace velmora::devices
