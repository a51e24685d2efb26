// The serial device listing on a fake /dev and /sys tree in a temporary folder.

#include <portlink/SerialPortList.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Gives each test its own root with empty dev and sys folders. The helpers fill them with nodes,
// links and attribute files, and roots() points listSerialPorts() at them, so the machine's real
// devices play no part.
class FakeTree : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "serial-ports-XXXXXX").string();
        // mkdtemp() writes the final name over the X characters in place, so it needs the writable
        // buffer of the string. If it fails, SetUp() stops here and root_ stays empty.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // The temporary folder may itself be reached through a link. Resolving it now keeps the
        // expected paths equal, as text, to paths the listing has resolved.
        root_ = fs::canonical(pattern);
        fs::create_directories(dev());
        fs::create_directories(sys());
    }
    // remove_all() deletes symbolic links without following them, so the links made by the helpers
    // are harmless here.
    void TearDown() override { fs::remove_all(root_); }

    fs::path dev() const { return root_ / "dev"; }
    fs::path sys() const { return root_ / "sys"; }
    velmora::portlink::SerialPortRoots roots() const { return {dev().string(), sys().string()}; }

    // An ordinary file of one byte stands in for the device node, so the listing has to go by name
    // and not by file type.
    void addNode(std::string const& name) const { std::ofstream(dev() / name).put('\0'); }

    // The target is stored as given and is relative to the by-id folder: ../../ttyUSB2 leads from
    // dev/serial/by-id to dev/ttyUSB2. It need not exist.
    void addById(std::string const& name, std::string const& target) const {
        fs::create_directories(dev() / "serial" / "by-id");
        fs::create_symlink(target, dev() / "serial" / "by-id" / name);
    }

    // Ends the text with a newline, as sysfs attributes do; the tests expect values without it, so
    // the listing must strip it. The folder must exist already, as a stream that fails to open
    // reports nothing here.
    static void writeFile(fs::path const& file, std::string const& text) {
        std::ofstream(file) << text << "\n";
    }

    // A USB device directory with its attributes and the tty node's "device" link below it.
    // `device_below` is where the tty class's device link points, relative to the USB device:
    // the interface folder (modems) or a folder inside it (adapters with their own driver node).
    void addUsbDevice(std::string const& node, std::string const& usb_dir,
                      std::string const& device_below, std::string const& vendor,
                      std::string const& product_id, std::string const& manufacturer,
                      std::string const& product, std::string const& serial) const {
        fs::path const usb = sys() / "devices" / "pci0000:00" / usb_dir;
        // Creates the USB directory along with the folder below it, so it has to come before the
        // attribute files.
        fs::create_directories(usb / device_below);
        writeFile(usb / "idVendor", vendor);
        writeFile(usb / "idProduct", product_id);
        writeFile(usb / "manufacturer", manufacturer);
        writeFile(usb / "product", product);
        // An empty serial leaves the file out altogether, as for a device that has no serial
        // number.
        if (!serial.empty()) {
            writeFile(usb / "serial", serial);
        }
        linkTtyDevice(node, usb / device_below);
    }

    void linkTtyDevice(std::string const& node, fs::path const& target) const {
        fs::path const tty = sys() / "class" / "tty" / node;
        fs::create_directories(tty);
        // The link is relative, as in sysfs: from class/tty/ttyUSB0 it starts with
        // ../../../devices. The tty folder is made first, since the link is created inside it.
        fs::create_symlink(fs::relative(target, tty), tty / "device");
    }

    // Cuts the dev folder off each path and keeps the order, so tests can compare short names and
    // the sorting at once.
    std::vector<std::string> paths(
        std::vector<velmora::portlink::SerialPortInfo> const& ports) const {
        std::vector<std::string> out;
        out.reserve(ports.size());
        for (auto const& port : ports) {
            out.push_back(fs::path(port.path).lexically_relative(dev()).string());
        }
        return out;
    }

    fs::path root_;
};

TEST_F(FakeTree, EmptyTreeListsNothing) {
    EXPECT_TRUE(velmora::portlink::listSerialPorts(roots()).empty());
    EXPECT_TRUE(
        velmora::portlink::listSerialPorts({(root_ / "missing").string(), sys().string()}).empty());
}

// Maker_B is added first but listed second, so stable names are sorted. ttyACM0 and ttyUSB2 do not
// appear again by node because a name leads to them, and ttyS0 and tty1 are left out.
TEST_F(FakeTree, StableNamesComeFirstThenNodesNoNameLeadsTo) {
    for (auto const* name : {"ttyUSB10", "ttyACM0", "ttyUSB2", "ttyUSB0", "ttyS0", "tty1"}) {
        addNode(name);
    }
    addById("usb-Maker_B-if00-port0", "../../ttyUSB2");
    addById("usb-Maker_A-if00", "../../ttyACM0");

    auto const ports = velmora::portlink::listSerialPorts(roots());

    EXPECT_EQ(paths(ports), (std::vector<std::string>{"serial/by-id/usb-Maker_A-if00",
                                                      "serial/by-id/usb-Maker_B-if00-port0",
                                                      "ttyUSB0", "ttyUSB10"}));
    ASSERT_EQ(ports.size(), 4u);
    EXPECT_EQ(ports[0].node, (dev() / "ttyACM0").string());
    EXPECT_EQ(ports[1].node, (dev() / "ttyUSB2").string());
    // Without a stable name, path and node are the same.
    EXPECT_EQ(ports[2].node, ports[2].path);
}

TEST_F(FakeTree, UsbModemAndAdapterDetailsComeFromTheUsbDeviceDirectory) {
    addNode("ttyUSB0");
    addNode("ttyACM0");
    addById("usb-FTDI_FT232R_USB_UART_A10K2B3C-if00-port0", "../../ttyUSB0");
    // An adapter driver puts its own folder below the interface; a modem links the interface.
    addUsbDevice("ttyUSB0", "usb1/1-1", "1-1:1.0/ttyUSB0", "0403", "6001", "FTDI",
                 "FT232R USB UART", "A10K2B3C");
    addUsbDevice("ttyACM0", "usb1/1-2", "1-2:1.0", "1a86", "55d4", "QinHeng", "USB Single Serial",
                 "");

    auto const ports = velmora::portlink::listSerialPorts(roots());

    // The adapter comes first through its stable name, the modem second by its bare node.
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].vendor_id, "0403");
    EXPECT_EQ(ports[0].product_id, "6001");
    EXPECT_EQ(ports[0].manufacturer, "FTDI");
    EXPECT_EQ(ports[0].product, "FT232R USB UART");
    EXPECT_EQ(ports[0].serial_number, "A10K2B3C");
    EXPECT_EQ(ports[1].path, (dev() / "ttyACM0").string());
    EXPECT_EQ(ports[1].vendor_id, "1a86");
    EXPECT_EQ(ports[1].product, "USB Single Serial");
    EXPECT_EQ(ports[1].serial_number, "");
    // The arrow and node appear because the path is a stable name that differs from the node.
    EXPECT_EQ(velmora::portlink::describeSerialPort(ports[0]),
              ports[0].path + " -> " + (dev() / "ttyUSB0").string() +
                  "  [0403:6001 FTDI FT232R USB UART, serial A10K2B3C]");
}

TEST_F(FakeTree, NodeOutsideUsbHasNoUsbDetails) {
    addNode("ttyACM0");
    // No folder above the link's target holds an idVendor file, so the search for a USB device
    // must end without a result. The node is still listed because of its name.
    fs::create_directories(sys() / "devices" / "platform" / "serial8250" / "tty");
    linkTtyDevice("ttyACM0", sys() / "devices" / "platform" / "serial8250");

    auto const ports = velmora::portlink::listSerialPorts(roots());

    ASSERT_EQ(ports.size(), 1u);
    EXPECT_FALSE(ports[0].isUsb());
    EXPECT_EQ(velmora::portlink::describeSerialPort(ports[0]), ports[0].path);
}

// The link dangles, so the node's path has to be worked out from the link text without the file
// being there. With no entry under sys, the USB details stay empty.
TEST_F(FakeTree, StableNameOfAMissingNodeIsStillListed) {
    addById("usb-Gone-if00", "../../ttyUSB7");

    auto const ports = velmora::portlink::listSerialPorts(roots());

    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].node, (dev() / "ttyUSB7").string());
    EXPECT_FALSE(ports[0].isUsb());
}

}  // namespace
