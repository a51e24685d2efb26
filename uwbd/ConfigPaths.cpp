/*
 * Compares configured paths by what they name on disk, not by their spelling. checkDevicePaths
 * goes through the devices in order, turns ports and record files into comparable strings with
 * resolvedPath, has recordPathProblem judge each record file, and stops at the first problem.
 * Nothing is cached: every call asks the file system again, so an answer holds only for that
 * moment.
 */
#include <uwbd/ConfigPaths.h>

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace velmora::uwbd {

// With /data a link to /mnt/d and no new.cap in it, "/data/./new.cap" fails the first realpath,
// its folder resolves, and the result is "/mnt/d/new.cap".
std::string resolvedPath(std::string const& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) {
        return resolved;
    }
    // The error_code overload keeps a failure from throwing; the path is then used as given.
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) {
        absolute = path;
    }
    // The folder may exist where the file does not: resolve what can be.
    std::filesystem::path const parent = absolute.lexically_normal().parent_path();
    if (::realpath(parent.c_str(), resolved) != nullptr) {
        return (std::filesystem::path(resolved) / absolute.lexically_normal().filename()).string();
    }
    return absolute.lexically_normal().string();
}

std::optional<std::string> recordPathProblem(std::string const& path) {
    struct stat info {};
    // lstat, unlike stat, does not follow a link, so a link is refused even when its target is a
    // regular file.
    if (::lstat(path.c_str(), &info) == 0) {
        if (S_ISREG(info.st_mode)) {
            return std::nullopt;
        }
        return std::string(S_ISLNK(info.st_mode)   ? "is a symbolic link"
                           : S_ISDIR(info.st_mode) ? "is a folder"
                                                   : "is a device or other special file") +
               "; a capture is written only to a regular file or a new name";
    }
    // ENOENT also covers a missing folder, which the check below tells apart from a name that is
    // merely new.
    if (errno != ENOENT) {
        return std::string("cannot be checked: ") + std::strerror(errno);
    }
    // A bare name such as "a.cap" has an empty parent, which stat would reject; it means the
    // current folder.
    std::filesystem::path const parent = std::filesystem::path(path).parent_path().empty()
                                             ? "."
                                             : std::filesystem::path(path).parent_path();
    if (::stat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return "its folder " + parent.string() + " does not exist";
    }
    return std::nullopt;
}

std::optional<ConfigError> checkDevicePaths(ServiceConfig const& config, std::string const& file) {
    auto const& devices = config.devices;
    auto const key = [](std::size_t index, char const* name) {
        return "device[" + std::to_string(index + 1) + "]." + name;
    };
    for (std::size_t i = 0; i < devices.size(); ++i) {
        DeviceConfig const& device = devices[i];
        std::string const port = device.port.empty() ? "" : resolvedPath(device.port);
        // Looking only at earlier devices tests each pair once and puts the error on the later
        // one. A device without a port is not compared.
        for (std::size_t j = 0; j < i && !port.empty(); ++j) {
            if (!devices[j].port.empty() && resolvedPath(devices[j].port) == port) {
                return ConfigError{file, device.port_line, key(i, "port"),
                                   "\"" + device.port +
                                       "\" is the same device as the port of "
                                       "the device on line " +
                                       std::to_string(devices[j].line)};
            }
        }
        if (device.record.empty()) {
            continue;
        }
        if (auto problem = recordPathProblem(device.record)) {
            return ConfigError{file, device.record_line, key(i, "record"),
                               "\"" + device.record + "\" " + *problem};
        }
        std::string const record = resolvedPath(device.record);
        // All devices are searched here, this one and later ones included, because a record file
        // may not be any device's port.
        for (std::size_t j = 0; j < devices.size(); ++j) {
            if (!devices[j].port.empty() && resolvedPath(devices[j].port) == record) {
                return ConfigError{file, device.record_line, key(i, "record"),
                                   "\"" + device.record + "\" is the port of the device on line " +
                                       std::to_string(devices[j].line)};
            }
        }
    }
    return std::nullopt;
}

}  // namespace velmora::uwbd
