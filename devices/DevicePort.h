#pragma once

// DevicePort: one device's port stack and its life, the same in the console, uwbctl and uwbd.
//
//   driver  ->  kind layer    WholeLinePort (RTLS), BeaconAnswerPort (beacon), plain (remote)
//               program layer (optional: uwbctl's exchange bound)
//               recording tap (optional: RecordingSerial)
//               Serial        (its own on the path, or one handed over, as the console's)
//
// Each kind's driver is built on its layer (rtlsPort(), beaconPort(), remotePort()); all three
// sit on the same port below, so one window can drive any kind. The port's status is asked of
// the stack itself: why open() failed (one OpenFailure for every program) and whether the device
// is lost: a read found it gone, or its path no longer leads to the node that was opened (a
// re-plugged adapter gets a new node under the same name).
//
// Failures: open() returns what went wrong; nothing throws. A path that exists but is no
// character device is refused before it is opened.
// Threads: open(), close() and the setters on one thread at a time, while nothing reads (the
// console's port worker, uwbctl's main thread, a uwbd device's worker); lost() from any thread.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <devices/BeaconExchange.h>
#include <devices/OpenFailure.h>
#include <devices/WholeLinePort.h>
#include <portlink/ForwardingPort.h>
#include <portlink/ISerial.h>
#include <portlink/LineSettings.h>
#include <portlink/RecordingSerial.h>

namespace velmora::devices {

// Makes a program's own layer over the layer below it.
using LayerMaker = std::function<std::shared_ptr<portlink::ForwardingPort>(
    std::shared_ptr<portlink::ForwardingPort> const& below)>;

struct DevicePortOptions {
    std::string path;
    portlink::LineSettings line;
    // The read time-out; none leaves the port's own (a port handed over keeps its setting).
    std::optional<std::chrono::milliseconds> timeout;
    // A recording tap in the stack; recording starts with recording()->startRecording().
    bool record = false;
    LayerMaker program_layer;
};

class DevicePort {
public:
    // A stack on a Serial of its own at options.path.
    explicit DevicePort(DevicePortOptions options);
    // A stack on a port made elsewhere; its path and line are set at each open().
    DevicePort(std::shared_ptr<portlink::ISerial> const& bottom, DevicePortOptions options);

    DevicePort(DevicePort const&) = delete;
    DevicePort& operator=(DevicePort const&) = delete;

    std::shared_ptr<WholeLinePort> const& rtlsPort() const { return rtls_; }
    std::shared_ptr<BeaconAnswerPort> const& beaconPort() const { return beacon_; }
    std::shared_ptr<portlink::ForwardingPort> const& remotePort() const { return remote_; }
    // The recording tap; nullptr when the stack has none.
    std::shared_ptr<portlink::RecordingSerial> const& recording() const { return recording_; }

    std::string const& path() const { return options_.path; }
    // Settings for the next open(); ignored while open.
    void setPath(std::string path);
    void setLine(portlink::LineSettings const& line);
    void setTimeout(std::chrono::milliseconds timeout);

    // Opens the device (exclusively, see portlink/Serial.h) with the stack's settings.
    std::optional<OpenFailure> open();
    bool isOpen() const { return base_->isOpen(); }
    // Closes an open port; nothing (and no warning) when it is closed already.
    void close();
    // The device went away under the open port, or its path now leads elsewhere or nowhere.
    bool lost() const;

private:
    // The bottom's own type, where known, lets every layer find the Serial without asking.
    template <typename Bottom>
    void build(std::shared_ptr<Bottom> const& bottom);

    DevicePortOptions options_;
    std::shared_ptr<portlink::RecordingSerial> recording_;
    // The layer the kind layers sit on; a ForwardingPort, so that it tells the port's status.
    std::shared_ptr<portlink::ForwardingPort> base_;
    std::shared_ptr<WholeLinePort> rtls_;
    std::shared_ptr<BeaconAnswerPort> beacon_;
    std::shared_ptr<portlink::ForwardingPort> remote_;
    // The node the path led to when the port opened; 0 when unknown.
    std::atomic<dev_t> opened_device_{0};
    std::atomic<ino_t> opened_inode_{0};
};

}  // namespace velmora::devices
