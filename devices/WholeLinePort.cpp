#include <devices/WholeLinePort.h>

#include <algorithm>

namespace velmora::devices {

namespace {
constexpr char kLineEnd = '\n';
}

bool WholeLinePort::flushInput() {
    if (!port_->isOpen()) {
        return port_->flushInput();  // refused, with the port's own warning
    }
    unsigned char buffer[256];
    bool emptied_any = false;
    unsigned char last = 0;
    while (unsigned long const waiting = port_->available()) {
        unsigned long const got =
            port_->read(buffer, std::min<unsigned long>(waiting, sizeof buffer));
        if (got == 0) {
            break;
        }
        emptied_any = true;
        last = buffer[got - 1];
    }
    if (emptied_any) {
        cut_ = last != static_cast<unsigned char>(kLineEnd);
    }
    // The port's own flush too, so that a tap below (a recording) sees where the host discarded
    // its input; it finds the input empty but for what arrived in the last microseconds.
    port_->flushInput();
    return true;
}

std::string WholeLinePort::readline(unsigned long max_length, char eol) {
    if (cut_.exchange(false) && port_->readline(max_length, eol).empty()) {
        return {};  // the rest of the cut line did not come in time
    }
    return port_->readline(max_length, eol);
}

}  // namespace velmora::devices
