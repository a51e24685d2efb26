#pragma once

// ForwardingPort: a layer of a port stack. It hands every ISerial call to the port below it;
// a layer derives from it and overrides only the calls it changes (a recording tap, a whole-line
// reader, a beacon's answer finder).
//
// The port's status passes through every layer: deviceLost() and openError() of the top of a
// stack are those of the Serial at its bottom, so whoever holds the top asks it directly, with
// no second handle to the bottom. The bottom is found once, when the layer is made: from the
// type of the port given (a Serial, or another ForwardingPort that knows its own bottom), else,
// for a port handed over as a bare ISerial, by asking it once what it is. A stack with no Serial
// at its bottom (a replayed capture, a test's fake port) never reports a lost device, and
// openError() is the errno its last failed open() left.
//
// Failures: as the wrapped port's (see ISerial.h). Threads: as the wrapped port's; the status
// calls may be made from any thread, as Serial's.

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <portlink/ISerial.h>
#include <portlink/Serial.h>

namespace velmora::portlink {

class [[gnu::visibility("default")]] ForwardingPort : public ISerial {
public:
    // (The handle is copied, not moved: the bottom is read from it in the same call.)
    template <typename Port>
    explicit ForwardingPort(std::shared_ptr<Port> const& port)
        : ForwardingPort(bottomOf(port.get()), std::shared_ptr<ISerial>(port)) {}

    // The device went away under the open port (see Serial::deviceLost()).
    bool deviceLost() const noexcept {
        return serial_ != nullptr && serial_->deviceLost();
    }
    // errno of the last failed open() (see Serial::openError()).
    int openError() const noexcept {
        return serial_ != nullptr ? serial_->openError() : open_error_;
    }
    // The Serial at the bottom of the stack; nullptr when there is none.
    Serial const* lowestLayer() const noexcept {
        return serial_;
    }
    // The port right below this layer.
    std::shared_ptr<ISerial> const& wrapped() const noexcept {
        return port_;
    }

    bool open() override {
        bool const opened = port_->open();
        open_error_ = opened ? 0 : errno;
        return opened;
    }
    bool close() override {
        return port_->close();
    }
    bool clear() override {
        return port_->clear();
    }
    bool isOpen() override {
        return port_->isOpen();
    }
    unsigned long available() override {
        return port_->available();
    }
    bool setPortName(std::string const& name) override {
        return port_->setPortName(name);
    }
    bool setBaudrate(unsigned int baud) override {
        return port_->setBaudrate(baud);
    }
    bool setParity(parity_t parity) override {
        return port_->setParity(parity);
    }
    bool setBytesize(bytesize_t size) override {
        return port_->setBytesize(size);
    }
    bool setStopbits(stopbits_t bits) override {
        return port_->setStopbits(bits);
    }
    bool setFlowcontrol(flowcontrol_t flow) override {
        return port_->setFlowcontrol(flow);
    }
    bool setTimeout(std::chrono::milliseconds timeout) override {
        return port_->setTimeout(timeout);
    }
    unsigned long read(unsigned char* buffer, unsigned long length) override {
        return port_->read(buffer, length);
    }
    std::string readline(unsigned long max_length, char eol) override {
        return port_->readline(max_length, eol);
    }
    bool flushInput() override {
        return port_->flushInput();
    }
    bool flushOutput() override {
        return port_->flushOutput();
    }
    unsigned long write(unsigned char const* data, unsigned long length) override {
        return port_->write(data, length);
    }

protected:
    std::shared_ptr<ISerial> port_;

private:
    ForwardingPort(Serial const* serial, std::shared_ptr<ISerial> port)
        : port_(std::move(port)), serial_(serial) {}

    template <typename Port>
    static Serial const* bottomOf(Port const* port) {
        if (port == nullptr) {
            return nullptr;
        }
        if constexpr (std::is_base_of_v<Serial, Port>) {
            return port;
        } else if constexpr (std::is_base_of_v<ForwardingPort, Port>) {
            return port->serial_;
        } else {
            return bottomOfAny(*port);
        }
    }
    // For a port known only as an ISerial (the console's launcher hands one over).
    static Serial const* bottomOfAny(ISerial const& port);

    Serial const* serial_;
    int open_error_ = 0;
};

}  // namespace velmora::portlink
