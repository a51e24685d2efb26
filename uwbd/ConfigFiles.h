#pragma once

// What uwbd checks about the permissions of the files its configuration names. The files
// themselves are read with tomlfile/RegularFile.h: only regular files, bounded, without waiting.
//
// Threads: no shared state.

#include <optional>
#include <string>
#include <vector>

#include <uwbd/ServiceConfig.h>

namespace velmora::uwbd {

// Warnings for files that others may change: a configuration writable by others (who could then
// point uwbd anywhere). Empty when all is well.
std::vector<std::string> permissionWarnings(std::string const& config_file);

struct SecretFileProblem {
    std::string key;  // the [mqtt] key that names the file
    std::string message;
};

// The first file holding a secret (password_file, key_file, key_password_file) that users other
// than its owner and group may read: uwbd refuses it, since the secret is no longer one.
std::optional<SecretFileProblem> secretFileProblem(MqttConfig const& mqtt);

}  // namespace velmora::uwbd
