// The capture file of a running session, rotated by size when asked.

#include <portlink/Capture.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace velmora::portlink {

namespace {

// lstat(), so that a link counts as what it is and not as the file it points to: renaming or
// removing a link would change something other than a capture of ours.
bool isRegularFile(std::string const& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isOtherThanRegularFile(std::string const& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

}  // namespace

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
    setAside(path_, rotation_.keep_files);
    if (!startFile()) {
        ++failed_writes_;
    }
}

void CaptureWriter::setAside(std::string const& path, unsigned keep_files) {
    if (!isRegularFile(path)) {
        return;
    }
    // Where the files go, newest first: PATH and the numbered paths that are free or regular
    // files. The file in the last place has nowhere to go.
    std::vector<std::string> places{path};
    for (unsigned number = 1; number <= keep_files; ++number) {
        std::string numbered = path + "." + std::to_string(number);
        if (!isOtherThanRegularFile(numbered)) {
            places.push_back(std::move(numbered));
        }
    }
    if (isRegularFile(places.back())) {
        std::remove(places.back().c_str());
    }
    for (std::size_t i = places.size() - 1; i > 0; --i) {
        if (isRegularFile(places[i - 1])) {
            std::rename(places[i - 1].c_str(), places[i].c_str());
        }
    }
}

}  // namespace velmora::portlink
