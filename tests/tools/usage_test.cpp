// Command-line usage: exit status 2 and a message for wrong usage, help with examples for every
// command, and the serial device listing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include <tests/tools/Uwbctl.h>

namespace fs = std::filesystem;
using velmora::tests::runUwbctl;

namespace {

// message is looked for anywhere in the error output, so a row can give the full sentence or just
// the rejected word.
struct UsageCase {
    std::vector<std::string> args;
    std::string message;
};

class WrongUsage : public ::testing::TestWithParam<UsageCase> {};

// Besides the status, this checks that nothing goes to standard output, so a script reading it
// never takes an error for data.
TEST_P(WrongUsage, ExitsTwoWithAMessage) {
    auto const result = runUwbctl(GetParam().args);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
}

// Many rows name a port that doesn't exist. Opening a missing port ends with status 3, so getting
// 2 shows that the arguments are checked before the port is touched. Several values sit just past
// a limit: 65536 follows 65535, and 12345 has one hexadecimal digit more than FFFF. 150 breaks the
// multiple-of-100 rule, while 60100 keeps it and is refused all the same. Test names come from the
// arguments, and gtest needs them to be unique, so don't repeat a row's arguments.
INSTANTIATE_TEST_SUITE_P(
    Uwbctl, WrongUsage,
    ::testing::Values(
        UsageCase{{}, "uwbctl: a command is required after 'uwbctl'; see 'uwbctl --help'"},
        UsageCase{{"beacon"}, "a command is required after 'uwbctl beacon'"},
        UsageCase{{"beacon", "frob"}, "frob"}, UsageCase{{"frobnicate"}, "frobnicate"},
        UsageCase{{"beacon", "info"}, "no device: give --port PATH or --simulate"},
        UsageCase{{"--port", "/dev/null", "--simulate", "beacon", "info"}, "excludes"},
        UsageCase{{"--port", "/nonexistent", "beacon", "span", "12x"},
                  "span must be 'auto' or a whole number from 0 to 65535, not '12x'"},
        UsageCase{{"--port", "/nonexistent", "beacon", "span", ""},
                  "span must be 'auto' or a whole number from 0 to 65535, not ''"},
        UsageCase{{"--port", "/nonexistent", "beacon", "span", "65536"}, "not '65536'"},
        UsageCase{{"--port", "/nonexistent", "beacon", "ema", "256"}, "256"},
        UsageCase{{"--port", "/nonexistent", "beacon", "rs485", "--baud", "16777216"}, "16777216"},
        UsageCase{{"--port", "/nonexistent", "remote", "buzzer", "loud"}, "loud"},
        UsageCase{{"--port", "/nonexistent", "beacon", "listen", "--format", "xml"}, "xml"},
        UsageCase{{"--timeout", "0", "ports"}, "--timeout"},
        UsageCase{{"--baud", "4800", "ports"},
                  "uwbctl: --baud: the port supports 9600, 19200, 38400, 57600 and 115200 baud, "
                  "not '4800'; see 'uwbctl ports --help'"},
        UsageCase{{"--port", "/nonexistent", "beacon", "listen", "--seconds", "0"},
                  "uwbctl: --seconds: must be a number above 0, not '0'; see 'uwbctl beacon "
                  "listen --help'"},
        UsageCase{{"--port", "/nonexistent", "rtls", "set", "update-time", "150"},
                  "the update time must be a multiple of 100 ms, not 150"},
        UsageCase{{"--port", "/nonexistent", "rtls", "set", "update-time", "60100"}, "60100"},
        UsageCase{{"--port", "/nonexistent", "rtls", "set", "label", "12345"},
                  "the label must be hexadecimal from 0 to FFFF, not '12345'"},
        UsageCase{{"--port", "/nonexistent", "rtls", "set", "network-id", "0xZZ"},
                  "the network ID must be hexadecimal from 0 to FFFF, not '0xZZ'"},
        UsageCase{{"--port", "/nonexistent", "rtls", "set", "position", "1", "2"}, "z"},
        UsageCase{{"--port", "/nonexistent", "rtls", "set", "role", "boss", "1"}, "boss"},
        UsageCase{{"--port", "/nonexistent", "rtls", "listen", "--count", "0"},
                  "uwbctl: --count: must be a whole number from 1 up, not '0'; see 'uwbctl rtls "
                  "listen --help'"},
        UsageCase{{"--simulate", "satellite", "rtls", "config"},
                  "--simulate takes 'anchor' or 'tracker', not 'satellite'"}),
    [](auto const& info) { return velmora::tests::caseName(info.param.args); });

// The parameter is the command path without --help; the empty vector tests plain 'uwbctl --help'.
class Help : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(Help, ShowsExamples) {
    // A copy, since GetParam() returns a const reference and --help has to be appended.
    auto args = GetParam();
    args.push_back("--help");
    auto const result = runUwbctl(args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("Example"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("uwbctl "), std::string::npos) << result.out;
}

// Holds command groups such as "beacon" as well as the commands below them. A new command needs
// its own row here to have its help checked.
INSTANTIATE_TEST_SUITE_P(
    Uwbctl, Help,
    ::testing::Values(
        std::vector<std::string>{}, std::vector<std::string>{"ports"},
        std::vector<std::string>{"beacon"}, std::vector<std::string>{"beacon", "info"},
        std::vector<std::string>{"beacon", "mode"}, std::vector<std::string>{"beacon", "span"},
        std::vector<std::string>{"beacon", "swap"}, std::vector<std::string>{"beacon", "ema"},
        std::vector<std::string>{"beacon", "rs485"}, std::vector<std::string>{"beacon", "slave-id"},
        std::vector<std::string>{"beacon", "listen"}, std::vector<std::string>{"remote"},
        std::vector<std::string>{"remote", "buzzer"}, std::vector<std::string>{"remote", "button"},
        std::vector<std::string>{"remote", "show"}));

// A fake /dev and /sys with one USB adapter behind a by-id name and one modem node.
class PortsListing : public ::testing::Test {
protected:
    // Builds two devices that differ on purpose: ttyUSB0 gets a by-id link and USB details,
    // ttyACM3 only a node. The tests rely on that contrast.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "uwbctl-ports-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // Resolves links in the temporary path itself, so expected strings built from root_
        // contain the real path. The folder must already exist for this, hence after mkdtemp.
        root_ = fs::canonical(pattern);
        fs::create_directories(root_ / "dev" / "serial" / "by-id");
        // Plain one-byte files take the place of device nodes, which would need root to create.
        std::ofstream(root_ / "dev" / "ttyUSB0").put('\0');
        std::ofstream(root_ / "dev" / "ttyACM3").put('\0');
        // A relative link is resolved from the folder that holds it: two levels up from
        // dev/serial/by-id is dev, which gives dev/ttyUSB0.
        fs::create_symlink("../../ttyUSB0", root_ / "dev" / "serial" / "by-id" / "usb-Adapter");
        fs::path const usb = root_ / "sys" / "devices" / "usb1" / "1-1";
        fs::create_directories(usb / "1-1:1.0" / "ttyUSB0");
        // The values end in a newline, as in the real sysfs. The expected outputs have none after
        // each value, so these files also test that it is removed.
        std::ofstream(usb / "idVendor") << "0403\n";
        std::ofstream(usb / "idProduct") << "6015\n";
        std::ofstream(usb / "manufacturer") << "FTDI\n";
        std::ofstream(usb / "product") << "FT230X Basic UART\n";
        std::ofstream(usb / "serial") << "D30A1B\n";
        fs::create_directories(root_ / "sys" / "class" / "tty" / "ttyUSB0");
        // Three levels up from sys/class/tty/ttyUSB0 is sys, so the link leads to the ttyUSB0
        // folder under 1-1:1.0. The USB details lie two levels above that folder, in 1-1, so a
        // reader has to climb from the link's target to find them.
        fs::create_symlink("../../../devices/usb1/1-1/1-1:1.0/ttyUSB0",
                           root_ / "sys" / "class" / "tty" / "ttyUSB0" / "device");
    }
    // remove_all deletes links themselves and doesn't follow them.
    void TearDown() override { fs::remove_all(root_); }

    // --json goes before the command and the two root options after it. The roots point the
    // listing at the fake tree, so the machine's own ports don't appear in the result.
    std::vector<std::string> args(bool json) const {
        std::vector<std::string> out;
        if (json) {
            out.push_back("--json");
        }
        out.insert(out.end(), {"ports", "--dev-root", (root_ / "dev").string(), "--sys-root",
                               (root_ / "sys").string()});
        return out;
    }

    fs::path root_;
};

TEST_F(PortsListing, TextShowsStableNameNodeAndUsbDetails) {
    auto const result = runUwbctl(args(false));
    ASSERT_EQ(result.status, 0) << result.err;
    std::string const dev = (root_ / "dev").string();
    // The whole output is compared, so order and spacing count: the adapter comes first, with two
    // spaces before its bracket. ttyACM3 has neither a by-id name nor USB details, and its line is
    // just the node path.
    EXPECT_EQ(result.out, dev + "/serial/by-id/usb-Adapter -> " + dev +
                              "/ttyUSB0  [0403:6015 FTDI FT230X Basic UART, serial D30A1B]\n" +
                              dev + "/ttyACM3\n");
}

TEST_F(PortsListing, JsonListsEveryField) {
    auto const result = runUwbctl(args(true));
    ASSERT_EQ(result.status, 0) << result.err;
    auto const list = nlohmann::json::parse(result.out);
    // Has to be fatal: list is const, and indexing a const JSON array past its end is undefined
    // behaviour.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["node"], (root_ / "dev" / "ttyUSB0").string());
    EXPECT_EQ(list[0]["usb"]["vendor_id"], "0403");
    EXPECT_EQ(list[0]["usb"]["product_id"], "6015");
    EXPECT_EQ(list[0]["usb"]["serial_number"], "D30A1B");
    // Without a by-id name, path is the node itself.
    EXPECT_EQ(list[1]["path"], (root_ / "dev" / "ttyACM3").string());
    // The key is left out altogether, not set to null or an empty object; contains() would be true
    // for both.
    EXPECT_FALSE(list[1].contains("usb"));
}

}  // namespace
