// Tracker stream lines from a device, read through a fake port: any input may only give valid
// frames (four anchor groups at most) or the invalid-frame error, never a crash, hang or
// exception.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <spdlog/spdlog.h>

#include <anchornet/RtlsDevice.h>
#include <tests/support/FakeSerial.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    spdlog::set_level(spdlog::level::off);  // the driver logs every line
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
    auto port = std::make_shared<velmora::testing::FakeSerial>();
    port->feed(velmora::testing::Bytes(data, data + size));
    velmora::RtlsDevice device(port, 0);
    device.registerOnDistanceDataCaptureCallback([](velmora::RtlsDevice::tracker_msg_t const& m) {
        if (m.anchors.size() > 4) {
            std::abort();
        }
        if (!m.position_valid && m.position[0] != 0 && m.position[1] != 0 && m.position[2] != 0) {
            std::abort();  // at least one field was N/A and reads as 0
        }
    });
    // Each pass takes one line; a pass that finds no complete line empties the input.
    for (std::size_t pass = 0; pass <= size && port->pendingInput() > 0; ++pass) {
        device.readTrackerStream();
    }
    return 0;
}
