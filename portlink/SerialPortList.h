#pragma once

// The serial devices present on this machine, for port choosers (uwbctl ports, the console).
//
// Order: the stable names under <dev>/serial/by-id first (sorted), each with the node it points to;
// then the <dev>/ttyUSB* and <dev>/ttyACM* nodes that no by-id name points to (in natural order,
// ttyUSB2 before ttyUSB10). For a node on a USB adapter the vendor and product IDs, manufacturer,
// product and serial number come from sysfs: <sys>/class/tty/<node>/device, then up the device
// tree to the USB device directory (the one holding idVendor).
//
// Failures: listing never throws and never fails as a whole. Missing folders give no entries, a
// by-id name whose node is missing is still listed, and USB details that cannot be read stay empty.
//
// Threads: the functions keep no state; call them from any thread.

#include <string>
#include <vector>

namespace velmora::portlink {

struct SerialPortInfo {
    std::string path;  // what to open: the by-id name, or the node itself
    std::string node;  // the device node that `path` leads to (equal to `path` for a plain node)
    // USB details; all empty when the node is not on a USB device.
    std::string vendor_id;   // four hexadecimal digits as sysfs shows them, "0403"
    std::string product_id;  // "6001"
    std::string manufacturer;
    std::string product;
    std::string serial_number;

    bool isUsb() const { return !vendor_id.empty(); }
};

// Where the device and sysfs trees are; tests point these at a fake tree.
struct SerialPortRoots {
    std::string dev = "/dev";
    std::string sys = "/sys";
};

[[gnu::visibility("default")]] std::vector<SerialPortInfo> listSerialPorts(
    SerialPortRoots const& roots = {});

// One line for a chooser: "<path> -> <node>  [vvvv:pppp Manufacturer Product, serial S]".
[[gnu::visibility("default")]] std::string describeSerialPort(SerialPortInfo const& port);

}  // namespace velmora::portlink
