#pragma once

// BoundedPort: the ISerial that uwbctl's drivers talk through. It passes every call to the real
// port, but while a bound is set, reads that start after its deadline return nothing, as after a
// time-out. So a device that sends an endless stream of lines that are not the answer (the
// configuration report is read up to its end line or a time-out) cannot keep a command waiting
// for ever: the exchange ends as if the device had gone silent, and exhausted() tells the tool
// why.
//
// Failures: as the wrapped port's (see ISerial.h); nothing of its own is logged.
// Threads: as ISerial. The bound is set and cleared while no other thread uses the port.

#include <chrono>
#include <memory>
#include <optional>

#include <portlink/ISerial.h>

namespace velmora::uwbctl {

class BoundedPort : public portlink::ISerial {
public:
    explicit BoundedPort(std::shared_ptr<portlink::ISerial> port) : port_(std::move(port)) {}

    // Reads that start later than `limit` from now return nothing; nullopt removes the bound.
    void bound(std::optional<std::chrono::steady_clock::duration> limit);
    // True when a read was refused because the bound had run out.
    bool exhausted() const { return exhausted_; }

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
    std::string readline(unsigned long max_length, char eol) override;
    bool flushInput() override { return port_->flushInput(); }
    bool flushOutput() override { return port_->flushOutput(); }
    unsigned long write(unsigned char const* data, unsigned long length) override {
        return port_->write(data, length);
    }
    unsigned long read(unsigned char* buffer, unsigned long length) override;

private:
    bool pastDeadline();

    std::shared_ptr<portlink::ISerial> port_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    bool exhausted_ = false;
};

}  // namespace velmora::uwbctl
