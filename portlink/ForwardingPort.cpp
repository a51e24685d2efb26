/*
 * Finds the Serial beneath a port: the port itself, or the serial_ held by a ForwardingPort,
 * otherwise null.
 */
#include <portlink/ForwardingPort.h>

namespace velmora::portlink {

Serial const* ForwardingPort::bottomOfAny(ISerial const& port) {
    if (auto const* serial = dynamic_cast<Serial const*>(&port)) {
        return serial;
    }
    if (auto const* layer = dynamic_cast<ForwardingPort const*>(&port)) {
        return layer->serial_;
    }
    return nullptr;
}

}  // namespace velmora::portlink
