#pragma once

// Warnings about the files that uwbd's configuration names. The files themselves are read with
// tomlfile/RegularFile.h: only regular files, bounded, without waiting.
//
// Threads: no shared state.

#include <string>
#include <vector>

#include <uwbd/ServiceConfig.h>

namespace velmora::uwbd {

// Warnings for files that others may read or change: a password file readable by others, a
// configuration writable by others (who could then point uwbd anywhere). Empty when all is well.
std::vector<std::string> permissionWarnings(std::string const& config_file, MqttConfig const& mqtt);

}  // namespace velmora::uwbd
