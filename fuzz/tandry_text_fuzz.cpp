// Arbitrary bytes as the master beacon's text position output. Only the conversions' own
// std::invalid_argument and std::out_of_range may leave process(); anything else escapes and
// ends the run. A conversion that throws must leave the point as it was.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include <tandry/TandryMasterBeacon.h>
#include <tests/support/FakeSerial.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    spdlog::set_level(spdlog::level::off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
    auto port = std::make_shared<velmora::tests::FakeSerial>();
    velmora::TandryMasterBeacon beacon(port);
    port->feed(velmora::tests::Bytes{0x00, 0x01, 0x00, 0x15});
    if (!beacon.printoutModeText()) {
        std::abort();
    }
    port->feed(velmora::tests::Bytes(data, data + size));
    velmora::PolarPoint2D point;
    for (std::size_t i = 0; i <= size && port->pendingInput() > 0; ++i) {
        velmora::PolarPoint2D const before = point;
        bool threw = false;
        try {
            beacon.process(point);
        } catch (std::invalid_argument const&) {
            threw = true;
        } catch (std::out_of_range const&) {
            threw = true;
        }
        if (threw && std::memcmp(&point, &before, sizeof point) != 0) {  // bitwise: NaN is fine
            std::abort();
        }
    }
    if (port->pendingInput() > 0) {
        std::abort();
    }
    return 0;
}
