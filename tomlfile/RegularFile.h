#pragma once

// Reading the small text files that the programs are given by path (uwbd's configuration and
// password file, the site file that uwbd, uwbctl and the console open).
//
// Only regular files are read, up to kTextFileLimit bytes, opened without waiting: a FIFO, a
// device or a directory is refused before anything is read, so that no path can hold up the
// caller or fill its memory.
//
// Failures: each call returns what is wrong, as a phrase for a message ("not a regular file (a
// FIFO)", "larger than 1024 KiB", the system's error text), or nothing when all is well.
// Threads: no shared state.

#include <cstddef>
#include <optional>
#include <string>

namespace velmora::tomlfile {

// Far above any configuration, password, site or CA file in use.
constexpr std::size_t kTextFileLimit = 1024 * 1024;

std::optional<std::string> readRegularFile(std::string const& path, std::string& content,
                                           std::size_t limit = kTextFileLimit);

// The file can be opened for reading, is regular and within `limit`; nothing is read.
std::optional<std::string> checkRegularFile(std::string const& path,
                                            std::size_t limit = kTextFileLimit);

}  // namespace velmora::tomlfile
