#pragma once

// Serial: ISerial on a POSIX terminal device (a USB serial adapter, a UART, a pseudo-terminal).
//
// Failures: see ISerial.h. Every refusal and failure is logged on the port's own log,
// "Serial(<path>)", with the system's error text where the system refused. After a failed open()
// errno and openError() tell why: the system's error when it refused the device, EBUSY when
// another opener holds it, EINVAL for an unsupported rate.
//
// One opener per device: open() takes a terminal device for this port alone, with an advisory
// flock(2) that every Serial honours (in any process, root's included) and with TIOCEXCL, by which
// the system refuses further opens to processes without CAP_SYS_ADMIN. A second opener fails
// with EBUSY and logs "Failed to open serial port: Device or resource busy"; close() releases
// the device. A device that is no terminal (/dev/null, a plain file) opens without either.
//
// Lost device: deviceLost() turns true when a read finds that the device went away (a read error
// other than EAGAIN, a hang-up, or input that is signalled but empty, as an unplugged adapter
// gives) and stays true until close(). A silent device never sets it. The port stays open: the
// caller closes it and may open the same path again once the device is back.
//
// Threads: on an open port one thread may read while another writes or flushes. open(), close()
// and the setters must not overlap any other call. deviceLost() may be asked from any thread at
// any time, available() from any thread while the port is open. A flush from another thread also
// drops what the reader had read ahead: a small lock, held only around the system call that fills
// the read-ahead and around the flush, keeps a fill from straddling a flush; bytes already read
// ahead are handed out without it.
//
// Reading: the descriptor is non-blocking. The port reads ahead: one system call takes whatever
// the device holds, up to 4 KiB, and read() and readline() are served from those bytes before the
// device is asked again; bytes after a line's end stay for the next call. available() counts them,
// flushInput(), clear() and close() drop them. Without a time-out a read makes one attempt when
// nothing is read ahead. With a time-out, read() waits in poll(2) until its bytes arrive or the
// time-out passes; the time-out bounds each read(), so in readline() it bounds the gap between
// two bytes, not the whole line. A device that goes away (read error, hang-up) is noticed once
// the bytes read ahead are used up: a timed read then logs the failure and returns what it got
// once its time-out has run out, so callers never spin on a lost device.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <logger/Logger.h>
#include <portlink/ISerial.h>

namespace velmora::portlink {

class ReadAheadBuffer;

class [[gnu::visibility("default")]] Serial : public ISerial {
public:
    // Takes the device path, which may be empty; never opens the device.
    explicit Serial(std::string const& port_name);
    ~Serial() override;

    Serial(Serial const&) = delete;
    Serial& operator=(Serial const&) = delete;

    bool open() override;
    bool close() override;
    bool clear() override;
    bool isOpen() override;
    unsigned long available() override;

    bool setPortName(std::string const& port_name) override;
    bool setBaudrate(unsigned int baudrate) override;
    bool setParity(parity_t parity) override;
    bool setBytesize(bytesize_t bytesize) override;
    bool setStopbits(stopbits_t stopbits) override;
    // FLOWCONTROL_SOFTWARE: IXON and IXOFF with DC1 (0x11) to resume and DC3 (0x13) to pause.
    bool setFlowcontrol(flowcontrol_t flowcontrol) override;
    bool setTimeout(std::chrono::milliseconds timeout) override;

    std::string readline(unsigned long max_length, char eol) override;
    bool flushInput() override;
    bool flushOutput() override;
    unsigned long write(unsigned char const* data, unsigned long length) override;
    unsigned long read(unsigned char* buffer, unsigned long length) override;

    // errno of the last failed open(): the system's error when it refused the device, EBUSY when
    // another opener holds it, EINVAL for an unsupported rate; 0 after a successful open(). The
    // refusal of open() on an open port ("Already initialized") leaves it as it was.
    int openError() const noexcept;
    // True once a read found the device gone (hang-up, EIO or another read error than EAGAIN,
    // readable but empty), until close() or the next successful open().
    bool deviceLost() const noexcept;

private:
    // -1 marks a closed port, so that a descriptor 0 (a process without standard input) works.
    static constexpr int kClosed = -1;

    // Bytes one system call may read ahead.
    static constexpr std::size_t kReadAhead = 4096;

    bool refuseWhileOpen();
    bool failOpen(int error);
    bool takeDevice();
    unsigned long readTimed(unsigned char* buffer, unsigned long length);
    long fillReadAhead();
    unsigned long takeReadAhead(unsigned char* buffer, unsigned long length);
    void dropReadAheadIfFlushed();
    void dropReadAhead();
    bool discardInput(int queue_selector);

    utility::logger::Logger logger_;
    std::string port_name_;
    uint32_t baudrate_ = 9600;
    parity_t parity_ = PARITY_NONE;
    bytesize_t bytesize_ = EIGHT_BITS;
    stopbits_t stopbits_ = STOPBITS_ONE;
    flowcontrol_t flowcontrol_ = FLOWCONTROL_NONE;
    std::chrono::milliseconds timeout_{0};
    int fd_ = kClosed;
    bool timeout_enabled_ = false;
    int open_error_ = 0;
    std::atomic<bool> device_lost_{false};

    // The read-ahead belongs to the reading thread. A flush from another thread only counts itself
    // in flushes_; the reader drops bytes it read ahead before the latest flush. fill_mutex_ makes
    // one fill (with the flush count it starts from) and one flush exclude each other.
    std::unique_ptr<ReadAheadBuffer> read_ahead_;
    std::mutex fill_mutex_;
    std::atomic<uint64_t> flushes_{0};
    std::atomic<uint64_t> read_ahead_flushes_{0};  // flushes_ when the read-ahead was filled
    std::atomic<std::size_t> read_ahead_size_{0};  // for available() on any thread
};

}  // namespace velmora::portlink
