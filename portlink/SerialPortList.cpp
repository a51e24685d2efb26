/*
 * Builds the port list in two passes and then adds USB details. The by-id links are resolved first
 * and the nodes they lead to go into a set; the scan of the device folder then skips nodes in that
 * set, so a device with both kinds of name is listed once. That works because both passes compare
 * resolved paths, and by-id must come first. The sysfs lookup runs last, as it starts from the
 * resolved node name.
 */
#include <portlink/SerialPortList.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <tuple>

namespace velmora::portlink {

namespace fs = std::filesystem;

namespace {

// The position here is the sort rank in nodeLess, and isSerialNode accepts names with these
// prefixes alone.
constexpr char const* kNodeFamilies[] = {"ttyUSB", "ttyACM"};

// USB adapters before modems, then natural order, so that ttyUSB2 comes before ttyUSB10.
bool nodeLess(std::string const& a, std::string const& b) {
    auto key = [](std::string const& name) {
        std::size_t family = 0;
        while (family < std::size(kNodeFamilies) && name.rfind(kNodeFamilies[family], 0) != 0) {
            ++family;
        }
        // For ttyUSB10 the last non-digit is at 5, so the number starts at 6. A name of digits
        // alone wraps npos + 1 to 0.
        auto const digits = name.find_last_not_of("0123456789") + 1;
        // Nine digits fit even a 32-bit long, so std::stol cannot throw on a long number; the full
        // name as last key settles what the cut leaves equal. A name without a number gets -1 and
        // sorts before number 0.
        std::string const number = name.substr(digits, 9);
        return std::make_tuple(family, name.substr(0, digits),
                               number.empty() ? -1L : std::stol(number), name);
    };
    return key(a) < key(b);
}

bool isSerialNode(std::string const& name) {
    return std::any_of(std::begin(kNodeFamilies), std::end(kNodeFamilies),
                       [&](char const* family) { return name.rfind(family, 0) == 0; });
}

std::string firstLine(fs::path const& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
        line.pop_back();
    }
    return line;
}

// The node a by-id name leads to; the lexical target when the link dangles.
std::string resolveNode(fs::path const& link) {
    std::error_code ec;
    fs::path const resolved = fs::canonical(link, ec);
    if (!ec) {
        return resolved.string();
    }
    // canonical() fails on a missing target, so the link's own text is used: ../../ttyUSB0 in
    // /dev/serial/by-id becomes /dev/ttyUSB0.
    fs::path const target = fs::read_symlink(link, ec);
    if (ec) {
        return link.string();
    }
    return (target.is_absolute() ? target : (link.parent_path() / target)).lexically_normal();
}

// Fills the USB details of `port` from the USB device directory above its tty node, if any.
void readUsbDetails(SerialPortInfo& port, fs::path const& sys_root) {
    std::error_code ec;
    std::string const node_name = fs::path(port.node).filename().string();
    fs::path dir = fs::canonical(sys_root / "class" / "tty" / node_name / "device", ec);
    if (ec) {
        return;
    }
    // The climb compares paths as text, so the root must be canonical like `dir`, or a symlinked
    // root would not be recognised as the place to stop.
    fs::path const top = fs::canonical(sys_root, ec);
    if (ec) {
        return;
    }
    for (; dir.has_relative_path() && dir != top; dir = dir.parent_path()) {
        if (fs::exists(dir / "idVendor", ec)) {
            port.vendor_id = firstLine(dir / "idVendor");
            port.product_id = firstLine(dir / "idProduct");
            port.manufacturer = firstLine(dir / "manufacturer");
            port.product = firstLine(dir / "product");
            port.serial_number = firstLine(dir / "serial");
            return;
        }
    }
}

std::vector<fs::path> entriesOf(fs::path const& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    // An error in opening or advancing ends the loop and keeps the entries found so far. Directory
    // order is unspecified, so callers sort.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        out.push_back(it->path());
    }
    return out;
}

}  // namespace

std::vector<SerialPortInfo> listSerialPorts(SerialPortRoots const& roots) {
    fs::path const dev(roots.dev);
    std::vector<SerialPortInfo> ports;
    std::set<std::string> listed_nodes;

    auto by_id = entriesOf(dev / "serial" / "by-id");
    std::sort(by_id.begin(), by_id.end());
    for (auto const& link : by_id) {
        SerialPortInfo port;
        port.path = link.string();
        port.node = resolveNode(link);
        listed_nodes.insert(port.node);
        ports.push_back(port);
    }

    std::vector<std::string> nodes;
    for (auto const& entry : entriesOf(dev)) {
        std::string const name = entry.filename().string();
        if (isSerialNode(name)) {
            nodes.push_back(name);
        }
    }
    std::sort(nodes.begin(), nodes.end(), nodeLess);
    for (auto const& name : nodes) {
        std::error_code ec;
        fs::path const node = dev / name;
        fs::path const canonical = fs::canonical(node, ec);
        // A node that cannot be resolved is still listed, under its own path.
        std::string const key = ec ? node.string() : canonical.string();
        if (listed_nodes.count(key) != 0) {
            continue;
        }
        SerialPortInfo port;
        port.path = node.string();
        port.node = key;
        ports.push_back(port);
    }

    for (auto& port : ports) {
        readUsbDetails(port, roots.sys);
    }
    return ports;
}

std::string describeSerialPort(SerialPortInfo const& port) {
    std::string text = port.path;
    if (port.node != port.path) {
        text += " -> " + port.node;
    }
    if (port.isUsb()) {
        text += "  [" + port.vendor_id + ":" + port.product_id;
        for (auto const* part : {&port.manufacturer, &port.product}) {
            if (!part->empty()) {
                text += " " + *part;
            }
        }
        if (!port.serial_number.empty()) {
            text += ", serial " + port.serial_number;
        }
        text += "]";
    }
    return text;
}

}  // namespace velmora::portlink
