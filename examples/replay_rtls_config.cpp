// Tests an application's code on a recorded session, without a device: the real driver reads an
// RTLS device's configuration from a capture (made with `uwbctl --record FILE rtls config`, or
// by a RecordingSerial) played by ReplaySerial, and the program checks what it got.
//
//   uwbctl --port /dev/ttyACM0 --record anchor.capture rtls config
//   replay_rtls_config anchor.capture

#include <chrono>
#include <iostream>
#include <memory>

#include <anchornet/RtlsDevice.h>
#include <portlink/ReplaySerial.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <capture file>\n";
        return 2;
    }
    auto parsed = velmora::portlink::readCaptureFile(argv[1]);
    if (!parsed.capture) {
        std::cerr << argv[1] << ": " << parsed.error.describe() << '\n';
        return 2;
    }

    // Immediate timing: the recorded answers are there as soon as the driver has sent the
    // recorded command, so a test on a long session takes no longer than the code under test.
    auto port = std::make_shared<velmora::portlink::ReplaySerial>(std::move(*parsed.capture));
    port->setTimeout(std::chrono::milliseconds(100));
    port->open();

    velmora::RtlsDevice device(port, 0);
    if (!device.requestConfig()) {
        std::cerr << "the recorded session holds no complete configuration report\n";
        return 1;
    }
    for (auto const& mismatch : port->mismatches()) {
        std::cerr << "the driver sent other bytes than recorded: " << mismatch.describe() << '\n';
        return 1;
    }
    bool const anchor = device.deviceType() == velmora::RtlsDevice::ANCHOR;
    std::cout << (anchor ? "anchor" : "tracker") << " 0x" << std::hex << std::uppercase
              << device.deviceLabel() << std::dec << ", firmware " << device.firmwareVersion()
              << ", update time " << device.updateTimeMs() << " ms\n";
    return 0;
}
