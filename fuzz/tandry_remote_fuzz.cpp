// Arbitrary bytes as the remote control's answers: the first byte picks the operations, the rest
// is what the remote sends. Nothing may throw or hang; the out-parameters of the settings request
// change only when it succeeds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <spdlog/spdlog.h>

#include <tandry/TandryRemoteControl.h>
#include <tests/support/FakeSerial.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    spdlog::set_level(spdlog::level::off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    using velmora::TandryRemoteControl;
    auto port = std::make_shared<velmora::tests::FakeSerial>();
    port->feed(velmora::tests::Bytes(data + 1, data + size));
    TandryRemoteControl const remote(port);
    unsigned choice = data[0];
    for (std::size_t i = 0; i < size && port->pendingInput() > 0; ++i, choice >>= 2) {
        switch (choice & 0x03U) {
            case 0: {
                auto mode = static_cast<TandryRemoteControl::button_mode>(99);
                bool buzzer = false;
                if (!remote.retrieveRemoteParameters(mode, buzzer) && (mode != 99 || buzzer)) {
                    std::abort();
                }
                if (static_cast<int>(mode) < 0 || static_cast<int>(mode) > 99) {
                    std::abort();
                }
                break;
            }
            case 1:
                remote.setBuzzer((choice & 0x04U) != 0);
                break;
            case 2:
                remote.setButtonMode(static_cast<TandryRemoteControl::button_mode>(choice & 0x07U));
                break;
            default:
                remote.readACK();
                break;
        }
    }
    return 0;
}
