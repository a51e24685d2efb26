// The capture file of a running session, rotated by size when asked.

#include "portlink/Capture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace velmora::portlink {

CaptureWriter::~CaptureWriter() {
    close();
}

bool CaptureWriter::open(std::string const& path, CaptureRotation rotation) {
    close();
    path_ = path;
    rotation_ = rotation;
    port_bytes_ = 0;
    failed_writes_ = 0;
    return startFile();
}

bool CaptureWriter::startFile() {
    file_ = std::fopen(path_.c_str(), "w");
    if (file_ == nullptr) {
        return false;
    }
    file_start_ = Clock::now();
    start_ = utcTimestamp(std::chrono::system_clock::now());
    header_.start = start_;
    header_written_ = false;
    last_time_us_ = 0;
    file_bytes_ = 0;
    return true;
}

void CaptureWriter::setHeader(CaptureHeader header) {
    header_ = std::move(header);
    header_.start = start_;
}

void CaptureWriter::close() {
    if (file_ == nullptr) {
        return;
    }
    if (!header_written_) {
        writeText(formatCaptureHeader(header_));
    }
    std::fclose(file_);
    file_ = nullptr;
}

void CaptureWriter::writeText(std::string const& text) {
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0) {
        ++failed_writes_;
    }
    file_bytes_ += text.size();
}

void CaptureWriter::write(CaptureKind kind, CaptureBytes const& bytes, Clock::time_point time) {
    if (file_ == nullptr) {
        return;
    }
    if (!header_written_) {
        writeText(formatCaptureHeader(header_));
        header_written_ = true;
    }
    CaptureRecord record;
    record.kind = kind;
    record.bytes = bytes;
    auto const since_start =
        std::chrono::duration_cast<std::chrono::microseconds>(time - file_start_).count();
    // Never back in time, even if the caller's clock readings cross.
    record.time_us =
        std::max(last_time_us_, since_start > 0 ? static_cast<uint64_t>(since_start) : uint64_t{0});
    last_time_us_ = record.time_us;
    writeText(formatCaptureRecord(record));
    if (kind == CaptureKind::HostSent || kind == CaptureKind::DeviceSent) {
        port_bytes_ += bytes.size();
    }
    if (rotation_.max_bytes > 0 && file_bytes_ >= rotation_.max_bytes) {
        rotate();
    }
}

void CaptureWriter::rotate() {
    std::fclose(file_);
    file_ = nullptr;
    if (rotation_.keep_files == 0) {
        std::remove(path_.c_str());
    } else {
        std::remove((path_ + "." + std::to_string(rotation_.keep_files)).c_str());
        for (unsigned i = rotation_.keep_files; i > 1; --i) {
            std::rename((path_ + "." + std::to_string(i - 1)).c_str(),
                        (path_ + "." + std::to_string(i)).c_str());
        }
        std::rename(path_.c_str(), (path_ + ".1").c_str());
    }
    if (!startFile()) {
        ++failed_writes_;
    }
}

}  // namespace velmora::portlink
