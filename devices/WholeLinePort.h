#pragma once

// WholeLinePort: the port as a line reader's driver sees it (the tracker stream of uwbctl and the
// console). Emptying the input in the middle of a line would leave the tail of that line as the
// next "line": an invalid frame, or worse a shorter valid-looking one. So flushInput() empties the
// input by reading what is there, and when that stopped inside a line (at a byte other than LF),
// the next readline() drops the rest of that line before it reads a whole one. A read() after the
// emptying takes the bytes as they come (a binary exchange) and forgets the cut. Every other call
// goes to the wrapped port unchanged (ForwardingPort).
//
// Failures: as the wrapped port's (see ISerial.h). Threads: as ISerial; flushInput may overlap
// the stream thread's reads, as the driver allows.

#include <atomic>
#include <memory>

#include <portlink/ForwardingPort.h>
#include <portlink/ISerial.h>

namespace velmora::devices {

class WholeLinePort : public portlink::ForwardingPort {
public:
    template <typename Port>
    explicit WholeLinePort(std::shared_ptr<Port> port) : ForwardingPort(std::move(port)) {}

    bool flushInput() override;
    std::string readline(unsigned long max_length, char eol) override;

    unsigned long read(unsigned char* buffer, unsigned long length) override {
        cut_ = false;
        return port_->read(buffer, length);
    }

private:
    // The input was emptied in the middle of a line.
    std::atomic<bool> cut_{false};
};

}  // namespace velmora::devices
