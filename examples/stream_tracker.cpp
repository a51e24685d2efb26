// Streams a tracker's positions: prints each frame as it arrives, then switches the stream off.
//
//   stream_tracker /dev/ttyACM0 [number of frames, default 20]

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <thread>

#include <anchornet/RtlsDevice.h>
#include <portlink/Serial.h>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: " << argv[0] << " <device path> [frames]\n";
        return 2;
    }
    int const wanted = argc == 3 ? std::atoi(argv[2]) : 20;

    auto port = std::make_shared<velmora::portlink::Serial>(argv[1]);
    port->setBaudrate(115200);
    port->setTimeout(std::chrono::milliseconds(1000));
    if (!port->open()) {
        std::cerr << "cannot open " << argv[1] << '\n';
        return 1;
    }

    velmora::RtlsDevice device(port, 50);
    try {
        // The report tells the driver whether this device is a tracker.
        if (!device.requestConfig()) {
            std::cerr << "no complete configuration report\n";
            return 1;
        }
    } catch (std::exception const& e) {
        std::cerr << "bad configuration report: " << e.what() << '\n';
        return 1;
    }
    if (device.deviceType() != velmora::RtlsDevice::TRACKER) {
        std::cerr << "the device is not a tracker\n";
        return 1;
    }

    // The callback runs on the driver's stream thread, once per frame; it must not throw.
    std::atomic<int> frames{0};
    device.registerOnDistanceDataCaptureCallback(
        [&frames](velmora::RtlsDevice::tracker_msg_t const& msg) {
            std::cout << "frame " << msg.first_value << ": ";
            for (auto const& anchor : msg.anchors) {
                std::cout << "D" << int{anchor.number} << "=" << anchor.value_1 << "mm ";
            }
            if (msg.position_valid) {
                std::cout << "position (" << msg.position[0] << ", " << msg.position[1] << ", "
                          << msg.position[2] << ") mm\n";
            } else {
                std::cout << "position N/A\n";
            }
            ++frames;
        });

    if (!device.enableTrackerStream() || !device.startReadingStream()) {
        std::cerr << "cannot start the tracker stream\n";
        return 1;
    }
    auto const give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (frames < wanted && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // Stop reading first, then switch the device's output off.
    device.stopReadingStream();
    device.disableTrackerStream();
    return frames >= wanted ? 0 : 1;
}
