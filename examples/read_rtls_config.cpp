// Reads the configuration of an RTLS anchor or tracker and prints it.
//
//   read_rtls_config /dev/ttyACM0

#include <chrono>
#include <exception>
#include <iostream>
#include <memory>

#include <anchornet/RtlsDevice.h>
#include <portlink/Serial.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <device path>\n";
        return 2;
    }

    // The device's line settings: 115200 baud, 8N1, and a time-out for each read.
    auto port = std::make_shared<velmora::portlink::Serial>(argv[1]);
    port->setBaudrate(115200);
    port->setTimeout(std::chrono::milliseconds(1000));
    if (!port->open()) {
        std::cerr << "cannot open " << argv[1] << '\n';
        return 1;
    }

    // 50 ms pause after each acknowledgement and report, to give the device time to settle.
    velmora::RtlsDevice device(port, 50);
    try {
        if (!device.requestConfig()) {
            std::cerr << "no complete configuration report\n";
            return 1;
        }
    } catch (std::exception const& e) {  // a value in the report that is not a number
        std::cerr << "bad configuration report: " << e.what() << '\n';
        return 1;
    }

    bool const anchor = device.deviceType() == velmora::RtlsDevice::ANCHOR;
    std::cout << "device type:       " << (anchor ? "anchor" : "tracker") << '\n'
              << "firmware version:  " << device.firmwareVersion() << '\n'
              << "serial ID:         " << device.serialId() << '\n'
              << "priority:          " << device.devicePriority() << '\n'
              << std::hex << std::uppercase << "label:             0x" << device.deviceLabel()
              << '\n'
              << "network ID:        0x" << device.networkId() << '\n'
              << std::dec << std::boolalpha << "update time:       " << device.updateTimeMs()
              << " ms\n"
              << "initiator mode:    " << device.initiatorMode() << '\n'
              << "auto positioning:  " << device.aapEnabled() << '\n'
              << "anchor height:     " << device.anchorHeightMm() << " mm\n"
              << "tracker stream:    " << device.trackerStreamEnabled() << '\n'
              << "long messages:     "
              << (device.trackerMsgMode() == velmora::RtlsDevice::TRACKER_MSG_LONG) << '\n'
              << "LED:               " << device.ledEnabled() << '\n'
              << "position:          (" << device.positionXMm() << ", " << device.positionYMm()
              << ", " << device.positionZMm() << ") mm\n";
    return 0;
}
