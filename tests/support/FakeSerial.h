#pragma once

// A scripted ISerial for driver tests: it records every byte written and replays the bytes a
// device would answer. Replies can be queued up front (feed) or answer a given write (replyTo).
//
// A read takes what is queued; when less than asked is there it waits `readWait` for more (to
// stand for a port time-out without spinning a reading thread) and returns what it has.
// readline follows the port's contract byte by byte.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <portlink/ISerial.h>
#include <portlink/LineReading.h>

namespace velmora::tests {

using Bytes = std::vector<uint8_t>;

class FakeSerial : public portlink::ISerial {
public:
    // --- scripting -------------------------------------------------------------------------
    void feed(Bytes const& bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        input_.insert(input_.end(), bytes.begin(), bytes.end());
        arrived_.notify_all();
    }
    void feed(std::string const& text) { feed(Bytes(text.begin(), text.end())); }

    // Every write is answered by `reply(bytes written)`; its result is queued as input.
    void replyTo(std::function<Bytes(Bytes const&)> reply) {
        std::lock_guard<std::mutex> lock(mutex_);
        reply_ = std::move(reply);
    }

    // write() returns this many bytes at most; 0 makes every write fail.
    void limitWrites(unsigned long max_bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        write_limit_ = max_bytes;
    }

    void setReadWait(std::chrono::milliseconds wait) {
        std::lock_guard<std::mutex> lock(mutex_);
        read_wait_ = wait;
    }

    void setOpen(bool open) {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = open;
    }

    // --- observation -----------------------------------------------------------------------
    Bytes written() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return written_;
    }
    std::vector<Bytes> writes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return writes_;
    }
    std::size_t pendingInput() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return input_.size();
    }
    int readCalls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return read_calls_;
    }
    int inputFlushes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return input_flushes_;
    }

    // --- ISerial ---------------------------------------------------------------------------
    bool open() override { return true; }
    bool close() override { return true; }
    bool clear() override {
        std::lock_guard<std::mutex> lock(mutex_);
        input_.clear();
        return open_;
    }
    bool isOpen() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return open_;
    }
    unsigned long available() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return input_.size();
    }
    bool setPortName(std::string const&) override { return true; }
    bool setBaudrate(unsigned int) override { return true; }
    bool setParity(parity_t) override { return true; }
    bool setBytesize(bytesize_t) override { return true; }
    bool setStopbits(stopbits_t) override { return true; }
    bool setFlowcontrol(flowcontrol_t) override { return true; }
    bool setTimeout(std::chrono::milliseconds) override { return true; }

    std::string readline(unsigned long max_length, char eol) override {
        return portlink::readLineByteByByte(*this, max_length, eol);
    }

    bool flushInput() override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++input_flushes_;
        input_.clear();
        return open_;
    }
    bool flushOutput() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return open_;
    }

    unsigned long write(unsigned char const* data, unsigned long length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_) {
            return 0;
        }
        unsigned long const taken = std::min(length, write_limit_);
        if (taken == 0) {
            return 0;
        }
        Bytes const bytes(data, data + taken);
        written_.insert(written_.end(), bytes.begin(), bytes.end());
        writes_.push_back(bytes);
        if (reply_) {
            Bytes const answer = reply_(bytes);
            input_.insert(input_.end(), answer.begin(), answer.end());
            arrived_.notify_all();
        }
        return taken;
    }

    unsigned long read(unsigned char* buffer, unsigned long length) override {
        std::unique_lock<std::mutex> lock(mutex_);
        ++read_calls_;
        if (!open_) {
            return 0;
        }
        arrived_.wait_for(lock, read_wait_, [&] { return input_.size() >= length; });
        unsigned long const n = std::min<unsigned long>(length, input_.size());
        for (unsigned long i = 0; i < n; ++i) {
            buffer[i] = input_.front();
            input_.pop_front();
        }
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<uint8_t> input_;
    Bytes written_;
    std::vector<Bytes> writes_;
    std::function<Bytes(Bytes const&)> reply_;
    unsigned long write_limit_ = ~0UL;
    std::chrono::milliseconds read_wait_{0};
    bool open_ = true;
    int read_calls_ = 0;
    int input_flushes_ = 0;
};

}  // namespace velmora::tests
