/*
 * Reads a capture file through a fixed buffer, splits it into lines and feeds them to the parser
 * until one yields a record. open() already reads as far as the first record, so a damaged header
 * shows there, and that record waits in `pending` for next(). rewind() seeks to the first record's
 * line instead of the start of the file, so the parsed header stays in use. The end or a fault
 * sets `ended`, after which next() returns false until a successful rewind() finds records to
 * replay.
 */
#include <portlink/CaptureReader.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <portlink/capture/detail/CaptureLineParser.h>

namespace velmora::portlink {

namespace {

// Large enough that a read returns many lines, small enough to be no matter beside one line.
constexpr std::size_t kReadBufferSize = 64 * 1024;

// End means the file stopped on a line boundary; CutShort means text was left without its line
// feed. Failed leaves the cause in read_errno.
enum class LineEnd { Line, End, CutShort, TooLong, Failed };

}  // namespace

struct CaptureReader::State {
    std::string path;
    int fd = -1;
    std::array<char, kReadBufferSize> buffer{};
    std::size_t buffer_pos = 0;
    std::size_t buffer_len = 0;
    off_t buffer_offset = 0;  // the file offset of buffer[0]
    int read_errno = 0;
    std::string line;
    detail::CaptureLineParser parser;
    std::optional<CaptureRecord> pending;  // the first record, read with the header
    off_t records_offset = -1;             // where the first record's line starts
    std::size_t first_record_line = 0;
    bool ended = false;
    std::optional<CaptureError> fault;

    // The early returns in open() rely on this to close the file; fd is still negative when
    // opening it failed.
    ~State() {
        if (fd >= 0) {
            ::close(fd);
        }
    }

    // The next line into `line`, without its line feed.
    LineEnd readLine(off_t& line_offset) {
        line.clear();
        line_offset = buffer_offset + static_cast<off_t>(buffer_pos);
        for (;;) {
            char const* const from = buffer.data() + buffer_pos;
            std::size_t const left = buffer_len - buffer_pos;
            // With nothing left in the buffer the search covers zero bytes and finds nothing, so
            // the loop goes straight on to the read.
            auto const* const feed = static_cast<char const*>(std::memchr(from, '\n', left));
            std::size_t const take = feed != nullptr ? static_cast<std::size_t>(feed - from) : left;
            // Checked before appending, so `line` never grows past the limit even in a file
            // without line feeds.
            if (line.size() + take > kCaptureMaxLineLength) {
                return LineEnd::TooLong;
            }
            line.append(from, take);
            if (feed != nullptr) {
                buffer_pos += take + 1;
                return LineEnd::Line;
            }
            // Must run before buffer_len is cleared: the offset moves on by the whole old buffer,
            // for example from 0 to 65536 after a full first read. Line offsets, and so the target
            // of rewind(), depend on it.
            buffer_offset += static_cast<off_t>(buffer_len);
            buffer_pos = 0;
            buffer_len = 0;
            ssize_t n = 0;
            // A signal can interrupt the read before any data arrives; that is retried, not
            // reported as a fault.
            do {
                n = ::read(fd, buffer.data(), buffer.size());
            } while (n < 0 && errno == EINTR);
            if (n < 0) {
                read_errno = errno;
                return LineEnd::Failed;
            }
            if (n == 0) {
                return line.empty() ? LineEnd::End : LineEnd::CutShort;
            }
            buffer_len = static_cast<std::size_t>(n);
        }
    }

    CaptureError faultOf(LineEnd end) const {
        // The line at fault was not handed to the parser, so its number is one past the parser's
        // count.
        std::size_t const number = parser.lines() + 1;
        switch (end) {
            case LineEnd::CutShort:
                return {number, "truncated record: the file ends in the middle of a line"};
            case LineEnd::TooLong:
                return {number, "line longer than " + std::to_string(kCaptureMaxLineLength) +
                                    " characters: not a capture line"};
            default:
                return {number, std::string("cannot read the file: ") + std::strerror(read_errno)};
        }
    }

    // Reads lines up to the next record: true with a record, false at the end or a fault.
    bool readRecord(CaptureRecord& record, off_t* record_offset) {
        for (;;) {
            off_t offset = 0;
            LineEnd const end = readLine(offset);
            if (end == LineEnd::End) {
                // A file that ends on a line boundary may still be faulty; the parser has the last
                // word.
                fault = parser.finish();
                return false;
            }
            if (end != LineEnd::Line) {
                fault = faultOf(end);
                return false;
            }
            switch (parser.take(detail::withoutCarriageReturn(line), record)) {
                case detail::CaptureLineParser::Step::Skipped:
                    continue;
                case detail::CaptureLineParser::Step::Record:
                    if (record_offset != nullptr) {
                        *record_offset = offset;
                    }
                    return true;
                case detail::CaptureLineParser::Step::Fault:
                    fault = parser.fault();
                    return false;
            }
        }
    }
};

std::unique_ptr<CaptureReader> CaptureReader::open(std::string const& path, CaptureError& error) {
    auto state = std::make_unique<State>();
    state->path = path;
    state->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (state->fd < 0) {
        error = CaptureError{0, "cannot read " + path + ": " + std::strerror(errno)};
        return nullptr;
    }
    struct stat info {};
    // Opening a directory read-only succeeds on POSIX systems, so it is refused here with a clear
    // message. If fstat() itself fails, reading goes on and reports its own error.
    if (::fstat(state->fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        error = CaptureError{0, "cannot read " + path + ": is a directory, not a capture file"};
        return nullptr;
    }
    CaptureRecord first;
    off_t offset = -1;
    if (state->readRecord(first, &offset)) {
        state->pending = std::move(first);
        state->records_offset = offset;
        // Taken from `pending`, because `first` has been moved from.
        state->first_record_line = state->pending->line;
    } else if (state->fault) {
        error = *state->fault;  // a damaged header, or a damaged first record
        return nullptr;
    } else {
        // records_offset stays -1, which tells rewind() that there is nothing to seek to.
        state->ended = true;  // a header and no records: an empty session
    }
    // The constructor is private, so std::make_unique cannot be used.
    return std::unique_ptr<CaptureReader>(new CaptureReader(std::move(state)));
}

CaptureReader::CaptureReader(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Defaulted here because State must be a complete type where the unique_ptr deletes it.
CaptureReader::~CaptureReader() = default;

CaptureHeader const& CaptureReader::header() const {
    return state_->parser.header();
}

std::string const& CaptureReader::path() const {
    return state_->path;
}

bool CaptureReader::next(CaptureRecord& record) {
    State& s = *state_;
    // Handed out before any further read, since the file position is already past this record.
    if (s.pending) {
        record = std::move(*s.pending);
        s.pending.reset();
        return true;
    }
    if (s.ended) {
        return false;
    }
    if (!s.readRecord(record, nullptr)) {
        s.ended = true;
        return false;
    }
    return true;
}

bool CaptureReader::rewind() {
    State& s = *state_;
    // The first record will be read from the file again; keeping it here as well would deliver it
    // twice.
    s.pending.reset();
    s.fault.reset();
    if (s.records_offset < 0) {
        s.ended = true;  // no records to play again
        return true;
    }
    if (::lseek(s.fd, s.records_offset, SEEK_SET) != s.records_offset) {
        s.fault = CaptureError{0, "cannot read " + s.path + " again: " + std::strerror(errno)};
        s.ended = true;
        return false;
    }
    // The buffered bytes belong to the old position. Emptying the buffer and setting its offset to
    // the seek target keeps later line offsets right.
    s.buffer_pos = 0;
    s.buffer_len = 0;
    s.buffer_offset = s.records_offset;
    // Sets the parser back to the first record's line, so that line numbers in a repeated pass
    // agree with the file.
    s.parser.restartRecordsAt(s.first_record_line);
    s.ended = false;
    return true;
}

std::optional<CaptureError> CaptureReader::fault() const {
    return state_->fault;
}

std::optional<CaptureError> checkCaptureFile(std::string const& path) {
    CaptureError error;
    auto reader = CaptureReader::open(path, error);
    if (!reader) {
        return error;
    }
    CaptureRecord record;
    // The records are discarded; reading them is what runs the checks, and the loop ends at the
    // first fault or the end.
    while (reader->next(record)) {
    }
    return reader->fault();
}

}  // namespace velmora::portlink
