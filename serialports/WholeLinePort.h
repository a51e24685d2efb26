#pragma once

// WholeLinePort: the port as a line reader's driver sees it (the tracker stream of uwbctl and the
// console). Emptying the input in the middle of a line would leave the tail of that line as the
// next "line": an invalid frame, or worse a shorter valid-looking one. So flushInput() empties the
// input by reading what is there, and when that stopped inside a line (at a byte other than LF),
// the next readline() drops the rest of that line before it reads a whole one. A read() after the
// emptying takes the bytes as they come (a binary exchange) and forgets the cut. Every other call
// goes to the wrapped port unchanged.
//
// Failures: as the wrapped port's (see ISerial.h). Threads: as ISerial; flushInput may overlap
// the stream thread's reads, as the driver allows.

#include <atomic>
#include <memory>

#include <portlink/ISerial.h>

namespace velmora {

class WholeLinePort : public portlink::ISerial {
public:
    explicit WholeLinePort(std::shared_ptr<portlink::ISerial> port) : port_(std::move(port)) {}

    bool flushInput() override;
    std::string readline(unsigned long max_length, char eol) override;

    bool open() override { return port_->open(); }
    bool close() override { return port_->close(); }
    bool clear() override { return port_->clear(); }
    bool isOpen() override { return port_->isOpen(); }
    unsigned long available() override { return port_->available(); }
    bool setPortName(std::string const& name) override { return port_->setPortName(name); }
    bool setBaudrate(unsigned int baud) override { return port_->setBaudrate(baud); }
    bool setParity(parity_t parity) override { return port_->setParity(parity); }
    bool setBytesize(bytesize_t size) override { return port_->setBytesize(size); }
    bool setStopbits(stopbits_t bits) override { return port_->setStopbits(bits); }
    bool setFlowcontrol(flowcontrol_t flow) override { return port_->setFlowcontrol(flow); }
    bool setTimeout(std::chrono::milliseconds timeout) override {
        return port_->setTimeout(timeout);
    }
    bool flushOutput() override { return port_->flushOutput(); }
    unsigned long write(unsigned char const* data, unsigned long length) override {
        return port_->write(data, length);
    }
    unsigned long read(unsigned char* buffer, unsigned long length) override {
        cut_ = false;
        return port_->read(buffer, length);
    }

private:
    std::shared_ptr<portlink::ISerial> port_;
    // The input was emptied in the middle of a line.
    std::atomic<bool> cut_{false};
};

}  // namespace velmora
