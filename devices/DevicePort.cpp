/*
 * Builds the layers of a port from the bottom up, then opens, closes and watches the device
 * through base_, which the three kind layers share. Setters only store options; open() hands them
 * to the port and afterwards notes which node the path leads to. lost() compares the path with
 * that node later.
 */
#include <devices/DevicePort.h>

#include <sys/stat.h>

#include <portlink/Serial.h>

namespace velmora::devices {

namespace {

bool nodeOf(std::string const& path, struct stat& node) {
    return ::stat(path.c_str(), &node) == 0;
}

}  // namespace

template <typename Bottom>
void DevicePort::build(std::shared_ptr<Bottom> const& bottom) {
    std::shared_ptr<portlink::ForwardingPort> below;
    if (options_.record) {
        recording_ = std::make_shared<portlink::RecordingSerial>(bottom);
        below = recording_;
    } else {
        // Without a recording tap a plain layer takes its place, so that base_ is a ForwardingPort
        // in either case.
        below = std::make_shared<portlink::ForwardingPort>(bottom);
    }
    base_ = options_.program_layer ? options_.program_layer(below) : below;
    rtls_ = std::make_shared<WholeLinePort>(base_);
    beacon_ = std::make_shared<BeaconAnswerPort>(base_);
    remote_ = std::make_shared<portlink::ForwardingPort>(base_);
}

DevicePort::DevicePort(DevicePortOptions options) : options_(std::move(options)) {
    build(std::make_shared<portlink::Serial>(options_.path));
}

DevicePort::DevicePort(std::shared_ptr<portlink::ISerial> const& bottom, DevicePortOptions options)
    : options_(std::move(options)) {
    build(bottom);
}

void DevicePort::setPath(std::string path) {
    options_.path = std::move(path);
}

void DevicePort::setLine(portlink::LineSettings const& line) {
    options_.line = line;
}

void DevicePort::setTimeout(std::chrono::milliseconds timeout) {
    options_.timeout = timeout;
}

std::optional<OpenFailure> DevicePort::open() {
    // Comes before anything touches the port, so a refused path leaves the port's settings as they
    // were.
    if (auto refused = refuseNonDevice(options_.path)) {
        return refused;
    }
    // Settings are taken only while the port is closed; they apply at open().
    base_->setPortName(options_.path);
    portlink::applyLineSettings(*base_, options_.line);
    if (options_.timeout) {
        base_->setTimeout(*options_.timeout);
    }
    if (!base_->open()) {
        return describeOpenFailure(options_.path, base_->openError(), options_.line.baud);
    }
    struct stat node {};
    bool const known = nodeOf(options_.path, node);
    // The device number is stored before the inode, because lost() reads the inode first: once it
    // sees one that is not 0, the matching device number is there. If the node can't be read, both
    // stay 0.
    opened_device_ = known ? node.st_dev : 0;
    opened_inode_ = known ? node.st_ino : 0;
    return std::nullopt;
}

void DevicePort::close() {
    if (base_->isOpen()) {
        base_->close();
    }
    // An inode of 0 turns off the path comparison in lost(), so a closed port is not reported lost
    // because its path has changed.
    opened_inode_ = 0;
}

bool DevicePort::lost() const {
    if (base_->deviceLost()) {
        return true;
    }
    ino_t const inode = opened_inode_.load();
    if (inode == 0) {
        return false;
    }
    struct stat node {};
    // A path that leads nowhere counts as lost, and so does one where either number differs, since
    // an inode number is unique only within its file system.
    return !nodeOf(options_.path, node) || node.st_dev != opened_device_.load() ||
           node.st_ino != inode;
}

}  // namespace velmora::devices
