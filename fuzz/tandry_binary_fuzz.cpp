// Arbitrary bytes as the master beacon's binary position output: every read must return, nothing
// may throw, and the point holds a finite position whenever process() says it was written.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <spdlog/spdlog.h>

#include <tandry/TandryMasterBeacon.h>
#include <tests/support/FakeSerial.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    spdlog::set_level(spdlog::level::off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
    auto port = std::make_shared<velmora::tests::FakeSerial>();
    port->feed(velmora::tests::Bytes(data, data + size));
    velmora::TandryMasterBeacon beacon(port);
    velmora::PolarPoint2D point;
    // Each read takes at least one byte while input is left; the bound only guards that claim.
    for (std::size_t i = 0; i <= size && port->pendingInput() > 0; ++i) {
        if (beacon.process(point) && (!std::isfinite(point.distance) || point.distance < 0.0f ||
                                      !std::isfinite(point.angle))) {
            std::abort();
        }
    }
    if (port->pendingInput() > 0) {
        std::abort();
    }
    return 0;
}
