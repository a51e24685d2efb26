/*
 * Lets the wrapped port do its work first and then hands what came of it to record(), which shows
 * it to the watcher and, while a capture file is open, writes it there with its time. mutex_
 * guards the writer, the device name and the line settings for the header; watcher_mutex_ guards
 * the watcher. Neither is held during a call to the wrapped port, so a read that waits for bytes
 * does not hold up a write on another thread.
 */
#include <portlink/RecordingSerial.h>

#include <cerrno>
#include <cstring>

namespace velmora::portlink {

RecordingSerial::~RecordingSerial() {
    // With the last handle of an open port, the port closes with this object.
    if (recording() && port_.use_count() == 1 && port_->isOpen()) {
        // Has to come before stopRecording(), since record() writes nothing once the writer is
        // closed.
        record(CaptureKind::Closed, nullptr, 0);
    }
    stopRecording();
}

bool RecordingSerial::startRecording(std::string const& path, RecordingOptions const& options) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Closes the writer directly: stopRecording() would lock mutex_ a second time, and a
    // std::mutex must not be locked again by the thread that holds it.
    writer_.close();
    device_ = options.device;
    writer_.setHeader(CaptureHeader{device_, line_, {}});
    if (!writer_.open(path, CaptureRotation{options.max_bytes, options.keep_files})) {
        // Logging may change errno, so it is saved for the message and put back for the caller.
        int const error = errno;
        logger_->error("Cannot record to {}: {}", path, std::strerror(error));
        errno = error;
        return false;
    }
    logger_->info("Recording to {}", path);
    return true;
}

void RecordingSerial::stopRecording() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (writer_.isOpen()) {
        writer_.close();
        logger_->info("Recorded {} bytes to {}", writer_.portBytes(), writer_.path());
    }
}

bool RecordingSerial::recording() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writer_.isOpen();
}

std::string RecordingSerial::recordingPath() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writer_.isOpen() ? writer_.path() : std::string();
}

uint64_t RecordingSerial::recordedBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writer_.portBytes();
}

uint64_t RecordingSerial::failedWrites() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writer_.failedWrites();
}

// tellWatcher() holds the same lock while the watcher runs, so this waits for a running call to
// end. For the same reason a watcher must not call setWatcher() itself.
void RecordingSerial::setWatcher(Watcher watcher) {
    std::lock_guard<std::mutex> lock(watcher_mutex_);
    watched_ = static_cast<bool>(watcher);
    watcher_ = std::move(watcher);
}

void RecordingSerial::tellWatcher(CaptureKind kind, uint8_t const* data, std::size_t count) {
    // The flag is only a quick way out. The watcher may be removed right after this load, so
    // watcher_ is tested again under the lock.
    if (!watched_.load(std::memory_order_relaxed)) {
        return;
    }
    std::lock_guard<std::mutex> lock(watcher_mutex_);
    if (watcher_) {
        watcher_(kind, data, count);
    }
}

void RecordingSerial::record(CaptureKind kind, uint8_t const* data, std::size_t count) {
    // A transfer of no bytes leaves no trace, while opening, closing and flushing are recorded
    // although they carry none.
    bool const carries_bytes = kind == CaptureKind::HostSent || kind == CaptureKind::DeviceSent;
    if (carries_bytes && count == 0) {
        return;
    }
    // Called before mutex_ is taken, so a watcher may use accessors such as recording() without
    // blocking itself.
    tellWatcher(kind, data, count);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!writer_.isOpen()) {
        return;
    }
    // The time is read under the lock, so that the file's times never go back.
    auto const now = CaptureWriter::Clock::now();
    // Set anew for each record, so that a baud rate set after startRecording() but before the
    // first record still gets into the header.
    writer_.setHeader(CaptureHeader{device_, line_, {}});
    writer_.write(kind, CaptureBytes(data, data + count), now);
}

bool RecordingSerial::open() {
    // Goes through the base class, not port_ directly, because the base also stores the errno that
    // openError() returns when the stack has no Serial at its bottom.
    bool const opened = ForwardingPort::open();
    if (opened) {
        int const error = errno;
        record(CaptureKind::Opened, nullptr, 0);
        errno = error;
    }
    return opened;
}

bool RecordingSerial::close() {
    bool const closed = port_->close();
    if (closed) {
        record(CaptureKind::Closed, nullptr, 0);
    }
    return closed;
}

bool RecordingSerial::clear() {
    bool const cleared = port_->clear();
    if (cleared) {
        // clear() drops unsent output as well, but the capture notes only the input side, with the
        // same kind as flushInput().
        record(CaptureKind::InputFlushed, nullptr, 0);
    }
    return cleared;
}

bool RecordingSerial::flushInput() {
    bool const flushed = port_->flushInput();
    if (flushed) {
        record(CaptureKind::InputFlushed, nullptr, 0);
    }
    return flushed;
}

// A setting the port took also goes into the header of the next capture file.
bool RecordingSerial::setPortName(std::string const& port_name) {
    return port_->setPortName(port_name);
}

bool RecordingSerial::setBaudrate(unsigned int baudrate) {
    bool const taken = port_->setBaudrate(baudrate);
    // As in the setters below, a refused value leaves line_ alone, so the header keeps to what the
    // port accepted. The lock is needed because record() may be copying line_ on another thread.
    if (taken) {
        std::lock_guard<std::mutex> lock(mutex_);
        line_.baud = baudrate;
    }
    return taken;
}

bool RecordingSerial::setParity(parity_t parity) {
    bool const taken = port_->setParity(parity);
    if (taken) {
        std::lock_guard<std::mutex> lock(mutex_);
        line_.parity = parity;
    }
    return taken;
}

bool RecordingSerial::setBytesize(bytesize_t bytesize) {
    bool const taken = port_->setBytesize(bytesize);
    if (taken) {
        std::lock_guard<std::mutex> lock(mutex_);
        line_.bytesize = bytesize;
    }
    return taken;
}

bool RecordingSerial::setStopbits(stopbits_t stopbits) {
    bool const taken = port_->setStopbits(stopbits);
    // One and a half stop bits are accepted by the interface but not taken by the port.
    if (taken && stopbits != STOPBITS_ONE_POINT_FIVE) {
        std::lock_guard<std::mutex> lock(mutex_);
        line_.stopbits = stopbits;
    }
    return taken;
}

bool RecordingSerial::setFlowcontrol(flowcontrol_t flowcontrol) {
    bool const taken = port_->setFlowcontrol(flowcontrol);
    if (taken) {
        std::lock_guard<std::mutex> lock(mutex_);
        line_.flowcontrol = flowcontrol;
    }
    return taken;
}

std::string RecordingSerial::readline(unsigned long max_length, char eol) {
    std::string line;
    if (max_length == 0) {
        return line;
    }
    if (!port_->isOpen()) {
        return port_->readline(max_length, eol);  // the port logs its own refusal
    }
    // The bytes of one line go into one record, its end character included.
    std::string taken;
    for (;;) {
        unsigned char byte = 0;
        if (port_->read(&byte, 1) == 0) {
            // The bytes that did come are recorded although the caller loses them: "AB" and then a
            // time-out gives a record of "AB" and an empty result. errno is kept past the
            // recording and the logging.
            int const error = errno;
            record(CaptureKind::DeviceSent, reinterpret_cast<uint8_t const*>(taken.data()),
                   taken.size());
            logger_->error("Failed to read: {}", std::strerror(error));
            errno = error;
            return {};
        }
        taken.push_back(static_cast<char>(byte));
        if (byte == static_cast<unsigned char>(eol)) {
            break;
        }
        line.push_back(static_cast<char>(byte));
        // With max_length 3 and "ABC" plus the end character waiting, this stops after "C". The
        // end character stays in the port, and the next call returns an empty line for it.
        if (line.size() >= max_length) {
            break;
        }
    }
    record(CaptureKind::DeviceSent, reinterpret_cast<uint8_t const*>(taken.data()), taken.size());
    return line;
}

unsigned long RecordingSerial::write(unsigned char const* data, unsigned long length) {
    unsigned long const written = port_->write(data, length);
    // Only the bytes the port took are recorded: if it takes 4 of 10, the record holds the first
    // 4.
    if (written > 0) {
        record(CaptureKind::HostSent, data, written);
    }
    return written;
}

unsigned long RecordingSerial::read(unsigned char* buffer, unsigned long length) {
    unsigned long const got = port_->read(buffer, length);
    if (got > 0) {
        // A short read may have left its reason in errno, which recording must not overwrite.
        int const error = errno;
        record(CaptureKind::DeviceSent, buffer, got);
        errno = error;
    }
    return got;
}

}  // namespace velmora::portlink
