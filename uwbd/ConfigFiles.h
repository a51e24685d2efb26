#pragma once

// Reading the files that uwbd's configuration names (the configuration itself, the password file,
// the site file) and checking those only the client library reads (the CA file).
//
// Only regular files are read, up to kConfigFileLimit bytes, opened without waiting: a FIFO, a
// device or a directory is refused before anything is read, so that no file can hold up the loop
// that takes uwbd's signals or fill its memory.
//
// Failures: each call returns what is wrong, as a phrase for a message ("not a regular file (a
// FIFO)", "larger than 1 MiB", the system's error text), or nothing when all is well.
// Threads: no shared state.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <uwbd/ServiceConfig.h>

namespace velmora::uwbd {

// Far above any configuration, password, site or CA file in use.
constexpr std::size_t kConfigFileLimit = 1024 * 1024;

std::optional<std::string> readRegularFile(std::string const& path, std::string& content,
                                           std::size_t limit = kConfigFileLimit);

// The file can be opened for reading, is regular and within `limit`; nothing is read.
std::optional<std::string> checkRegularFile(std::string const& path,
                                            std::size_t limit = kConfigFileLimit);

// Warnings for files that others may read or change: a password file readable by others, a
// configuration writable by others (who could then point uwbd anywhere). Empty when all is well.
std::vector<std::string> permissionWarnings(std::string const& config_file, MqttConfig const& mqtt);

}  // namespace velmora::uwbd
