// An outside program built against an installed tree: it opens nothing, but makes every
// installed library do a little work so that headers, symbols and sonames are all checked.
#include <crc/crc8.h>
#include <portlink/Capture.h>
#include <portlink/Serial.h>

#include <cstdio>
#include <memory>

#ifdef HAVE_VELMORA_anchornet
#include <anchornet/RtlsDevice.h>
#endif
#ifdef HAVE_VELMORA_tandry
#include <tandry/TandryMasterBeacon.h>
#include <tandry/TandryRemoteControl.h>
#endif

int main() {
    std::shared_ptr<velmora::portlink::ISerial> port =
        std::make_shared<velmora::portlink::Serial>("");
    port->setBaudrate(115200);
    if (port->open()) {
        return 1;  // an empty path must not open
    }
    // Capture.h brings the line settings with it, under their older name as well.
    velmora::portlink::CaptureLine const line;
    if (velmora::portlink::formatLineSettings(line) != "115200 8N1 none") {
        return 1;
    }
    unsigned char const digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    if (velmora::crc::crc8(digits, sizeof digits) != 0xF4) {
        return 1;
    }
#ifdef HAVE_VELMORA_anchornet
    velmora::RtlsDevice rtls(port, 0);
    std::printf("anchornet ");
#endif
#ifdef HAVE_VELMORA_tandry
    velmora::TandryMasterBeacon beacon(port);
    velmora::TandryRemoteControl remote(port);
    std::printf("tandry ");
#endif
    std::printf("portlink ok\n");
    return 0;
}
