#pragma once

// Reading and checking uwbd's TOML configuration.
//
// Failures: nothing throws. A wrong file gives a ConfigError naming the file, the line and the key
// (as "device[2].kind", devices counted from 1 in file order) with what is wrong; the first error
// found is reported. The password file is read by readConfigFile only, so that the text checks
// stay pure; its content is never part of a message. So is the site file (top-level `site`): its
// faults are reported as the site file's "file:line: key: message".
//
// Threads: no shared state.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <tomlfile/TomlTableReader.h>
#include <uwbd/ServiceConfig.h>

namespace velmora::uwbd {

// file, line (0: the file as a whole), key (empty: no single key), message; text() gives
// "file:line: key: message", leaving out what is not known.
using ConfigError = tomlfile::FileError;

struct ConfigResult {
    std::optional<ServiceConfig> config;
    ConfigError error;  // meaningful when config is empty
    // Line of each file-naming key of [mqtt] that was given (password_file, ca_file, ca_dir,
    // cert_file, key_file, key_password_file), for a message when the file cannot be read.
    std::map<std::string, int> mqtt_file_lines;
};

// Checks the text of a configuration file; `file` names it in messages.
ConfigResult parseConfigText(std::string_view text, std::string const& file);

// Reads and checks the file (see tomlfile/RegularFile.h for how files are read), checks what its
// paths name (ConfigPaths.h) and that the TLS files can be read, then reads the password, key
// password and site files.
ConfigResult readConfigFile(std::string const& file);

}  // namespace velmora::uwbd
