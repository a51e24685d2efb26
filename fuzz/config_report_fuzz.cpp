// Configuration reports from a device, read through a fake port: the request either succeeds,
// fails, or throws std::invalid_argument / std::out_of_range; a failed or throwing request
// changes no cached value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <tuple>

#include <spdlog/spdlog.h>

#include <anchornet/RtlsDevice.h>
#include <tests/support/FakeSerial.h>

namespace {

// std::make_tuple stores decayed copies, so a snapshot taken before a request stays as it was when
// the device's own values change later.
auto cacheOf(velmora::RtlsDevice const& d) {
    return std::make_tuple(d.deviceType(), d.firmwareVersion(), d.serialId(), d.initiatorMode(),
                           d.devicePriority(), d.deviceLabel(), d.networkId(), d.updateTimeMs(),
                           d.aapEnabled(), d.anchorHeightMm(), d.trackerStreamEnabled(),
                           d.trackerMsgMode(), d.ledEnabled(), d.positionXMm(), d.positionYMm(),
                           d.positionZMm());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    spdlog::set_level(spdlog::level::off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
    auto port = std::make_shared<velmora::tests::FakeSerial>();
    velmora::tests::Bytes const report(data, data + size);
    // Whatever the driver writes, it gets the whole fuzz input as its answer. The lambda holds
    // `report` by reference, which works because `device`, declared later, is destroyed before it.
    port->replyTo([&report](velmora::tests::Bytes const&) { return report; });
    velmora::RtlsDevice device(port, 0);
    auto const before = cacheOf(device);
    bool unchanged_required = false;
    try {
        // A request that returns true may change the cache, so only a false return asks for the
        // comparison below.
        unchanged_required = !device.requestConfig();
    } catch (std::invalid_argument const&) {
        unchanged_required = true;
    } catch (std::out_of_range const&) {
        unchanged_required = true;
    }
    // Compares all sixteen values at once: a report that fails at a late field after an earlier
    // one was already stored, say a new label, makes the tuples differ and aborts the run.
    if (unchanged_required && cacheOf(device) != before) {
        std::abort();
    }
    return 0;
}
