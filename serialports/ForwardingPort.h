#pragma once

// ForwardingPort: an ISerial that hands every call to the port it wraps. The front ends' port
// wrappers (a whole-line reader, the beacon exchange, uwbctl's bounded port) derive from it and
// override only the calls they change.
//
// Failures: as the wrapped port's (see ISerial.h). Threads: as the wrapped port's.

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include <portlink/ISerial.h>

namespace velmora {

class ForwardingPort : public portlink::ISerial {
public:
    explicit ForwardingPort(std::shared_ptr<portlink::ISerial> port) : port_(std::move(port)) {}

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
    unsigned long read(unsigned char* buffer, unsigned long length) override {
        return port_->read(buffer, length);
    }
    std::string readline(unsigned long max_length, char eol) override {
        return port_->readline(max_length, eol);
    }
    bool flushInput() override { return port_->flushInput(); }
    bool flushOutput() override { return port_->flushOutput(); }
    unsigned long write(unsigned char const* data, unsigned long length) override {
        return port_->write(data, length);
    }

protected:
    std::shared_ptr<portlink::ISerial> port_;
};

}  // namespace velmora
