// Tracker stream lines from a device, read through a fake port: any input may only give valid
// frames (four anchor groups at most) or the invalid-frame error, never a crash, hang or
// exception. The stream's line parser, which cuts no strings, must also give exactly what
// splitting the line into strings and parsing those gives.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include <spdlog/spdlog.h>

#include <anchornet/RtlsDevice.h>
#include <anchornet/detail/TrackerLine.h>
#include <tests/support/FakeSerial.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    spdlog::set_level(spdlog::level::off);  // the driver logs every line
    return 0;
}

namespace {

using Frame = std::optional<velmora::RtlsDevice::tracker_msg_t>;

bool sameFrame(Frame const& a, Frame const& b) {
    if (a.has_value() != b.has_value()) {
        return false;
    }
    if (!a) {
        return true;
    }
    if (a->first_value != b->first_value || a->position != b->position ||
        a->position_valid != b->position_valid || a->anchors.size() != b->anchors.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a->anchors.size(); ++i) {
        auto const& x = a->anchors[i];
        auto const& y = b->anchors[i];
        if (std::tie(x.number, x.label, x.value_1, x.value_2, x.value_3, x.value_4) !=
            std::tie(y.number, y.label, y.value_1, y.value_2, y.value_3, y.value_4)) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
    namespace anchornet = velmora::anchornet;
    std::string const text(reinterpret_cast<char const*>(data), size);
    if (!sameFrame(anchornet::parseTrackerLine(text),
                   anchornet::parseTrackerFields(
                       anchornet::splitFields(text, anchornet::kFieldSeparator)))) {
        std::abort();
    }

    auto port = std::make_shared<velmora::tests::FakeSerial>();
    port->feed(velmora::tests::Bytes(data, data + size));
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
