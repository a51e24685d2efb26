// Who holds a busy device, paths that are no device, and the beacon's information text.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <portlink/Serial.h>
#include <serialports/BeaconExchange.h>
#include <serialports/PortHolder.h>
#include <tests/support/PtyPair.h>

namespace fs = std::filesystem;

namespace velmora {
namespace {

// The kernel keeps at most 15 characters of a command name, so the expected name is read from
// there and not taken from the test binary's file name. getline drops the trailing newline.
std::string ownCommandName() {
    std::ifstream in("/proc/self/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

TEST(PortHolder, TheOpenerIsFoundByItsLockNotTheProcessKeepingTheOtherEnd) {
    testing::PtyPair pty;  // this process also keeps the line's slave open
    // The port has to stay open until the last check, since the lookup is about a current holder.
    portlink::Serial port(pty.path());
    ASSERT_TRUE(port.open());
    auto const holder = findPortHolder(pty.path());
    ASSERT_TRUE(holder.has_value());
    EXPECT_EQ(holder->pid, ::getpid());
    EXPECT_EQ(holder->program, ownCommandName());
    EXPECT_EQ(describeBusyPort(pty.path()),
              "busy (used by " + ownCommandName() + ", pid " + std::to_string(::getpid()) + ")");
}

TEST(PortHolder, NobodyHoldsAMissingPath) {
    EXPECT_FALSE(findPortHolder("/dev/velmora-no-such-device").has_value());
    // With no holder found, the text falls back to the bare word, without a program or pid.
    EXPECT_EQ(describeBusyPort("/dev/velmora-no-such-device"), "busy");
}

struct PathCase {
    std::string name;
    std::string path;  // relative to a fresh folder, or absolute
    bool refused;
};

// Each case gets its own new folder with one file and one subfolder, removed again afterwards.
class NoDevice : public ::testing::TestWithParam<PathCase> {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velmora-nodev-XXXXXX").string();
        // mkdtemp writes the final name over the X characters, so the pattern must be a mutable
        // string and dir_ is taken from it only afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a test looks at it.
        std::ofstream(dir_ / "notes.txt") << "field notes\n";
        fs::create_directory(dir_ / "folder");
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string resolve(std::string const& path) const {
        // The path must not be empty, because front() on an empty string is undefined.
        return path.front() == '/' ? path : (dir_ / path).string();
    }

    fs::path dir_;
};

TEST_P(NoDevice, OnlyExistingPathsThatAreNoCharacterDeviceAreRefused) {
    EXPECT_EQ(existsButIsNoDevice(resolve(GetParam().path)), GetParam().refused);
}

// A missing path isn't refused here, so false means either "not there" or "a character device".
INSTANTIATE_TEST_SUITE_P(Paths, NoDevice,
                         ::testing::Values(PathCase{"regular_file", "notes.txt", true},
                                           PathCase{"folder", "folder", true},
                                           PathCase{"missing", "missing", false},
                                           PathCase{"character_device", "/dev/null", false}),
                         [](auto const& info) { return info.param.name; });

struct InfoCase {
    std::string name;
    std::string read;  // what came after the first 0x01 byte, without the line end
    std::string text;
};

class InformationText : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InformationText, KeepsTheTextAfterTheLastLeadByte) {
    EXPECT_EQ(informationText(GetParam().read), GetParam().text);
}

// In the third case the 0x01 just before "MB" is the last lead byte, so the five bytes ahead of it
// are dropped too. When editing, mind that a hex escape swallows every hex digit after it: text
// starting with A to F would need a split literal.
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
}  // namespace velmora
