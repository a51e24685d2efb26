#pragma once

// Checks of the paths in uwbd's configuration that need the file system: ports and record files.
//
// - Two devices whose ports name one device, however spelt (a//b and a/b, a link and its
//   target), are refused: each port is compared by the path it resolves to.
// - A record path must be a regular file or a new name in an existing folder, and never a port:
//   uwbd writes it and moves it aside, so a device node, a link or a port there is refused.
//
// Failures: the first problem as a ConfigError naming the file, the key's line and the key.
// Threads: no shared state.

#include <optional>
#include <string>

#include <uwbd/ConfigParser.h>
#include <uwbd/ServiceConfig.h>

namespace velmora::uwbd {

std::optional<ConfigError> checkDevicePaths(ServiceConfig const& config, std::string const& file);

// What is wrong with `path` as a capture file to write now, or nothing: it is absent with an
// existing folder, or a regular file (not a link). uwbd asks again before every recording.
std::optional<std::string> recordPathProblem(std::string const& path);

// The path that `path` resolves to, or, when it does not exist (yet), its plain spelling without
// "//", "." or "..", made absolute: the identity of a port or a record file.
std::string resolvedPath(std::string const& path);

}  // namespace velmora::uwbd
