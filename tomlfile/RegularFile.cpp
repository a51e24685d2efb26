/*
 * Reads a small file whole, or only checks that it could be read. Both calls go through
 * openRegular, which tests the path with stat, opens it, then tests the descriptor with fstat. It
 * hands back a descriptor that the caller must close, or -1 with `problem` set.
 */
#include <tomlfile/RegularFile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora::tomlfile {

namespace {

// Symbolic links need no case: stat follows them, and fstat looks at the opened file.
std::string kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a plain file";
}

std::optional<std::string> problemOf(struct stat const& info, std::size_t limit) {
    if (!S_ISREG(info.st_mode)) {
        return "not a regular file (" + kindOf(info.st_mode) + ")";
    }
    // A file of exactly `limit` bytes passes. The message divides down to whole KiB, so 1048576
    // gives 1024.
    if (static_cast<std::size_t>(info.st_size) > limit) {
        return "larger than " + std::to_string(limit / 1024) + " KiB";
    }
    return std::nullopt;
}

// Opens `path` for reading once it is known to be a regular file. O_NONBLOCK: should it have been
// replaced by a FIFO in between, the open does not wait for a writer; fstat then refuses it.
int openRegular(std::string const& path, std::size_t limit, std::optional<std::string>& problem) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        problem = std::strerror(errno);
        return -1;
    }
    if ((problem = problemOf(info, limit))) {
        return -1;
    }
    // O_NOCTTY keeps a terminal from becoming the controlling one, and O_CLOEXEC keeps the
    // descriptor out of programs started by exec.
    int const fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        problem = std::strerror(errno);
        return -1;
    }
    if (::fstat(fd, &info) != 0 || (problem = problemOf(info, limit))) {
        // Still empty only when fstat itself failed. errno has to be read before close, which may
        // overwrite it.
        if (!problem) {
            problem = std::strerror(errno);
        }
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// `content` is assigned only on success; after a failure the caller's string is as it was.
std::optional<std::string> readRegularFile(std::string const& path, std::string& content,
                                           std::size_t limit) {
    std::optional<std::string> problem;
    int const fd = openRegular(path, limit, problem);
    if (fd < 0) {
        return problem;
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        ssize_t const got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            problem = std::strerror(errno);
            break;
        }
        if (got == 0) {
            break;
        }
        // The limit is tested after each append, so the text passes it by at most one buffer,
        // 16384 bytes, before reading stops.
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > limit) {  // grown since it was checked
            problem = "larger than " + std::to_string(limit / 1024) + " KiB";
            break;
        }
    }
    ::close(fd);
    if (!problem) {
        content = std::move(text);
    }
    return problem;
}

std::optional<std::string> checkRegularFile(std::string const& path, std::size_t limit) {
    std::optional<std::string> problem;
    int const fd = openRegular(path, limit, problem);
    if (fd >= 0) {
        ::close(fd);
    }
    return problem;
}

}  // namespace velmora::tomlfile
