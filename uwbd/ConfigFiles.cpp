/*
 * Looks at the permission bits for "others" on the configuration file and on the files that hold
 * secrets. Write access to the first gives a warning; read access to a secret gives a problem that
 * the caller turns into an error.
 */
#include <uwbd/ConfigFiles.h>

#include <sys/stat.h>

#include <tuple>

namespace velmora::uwbd {

std::vector<std::string> permissionWarnings(std::string const& config_file) {
    std::vector<std::string> warnings;
    struct stat info {};
    // A file that cannot be examined gives no warning. Mode 0666 warns, 0664 does not, since the
    // group is not looked at.
    if (::stat(config_file.c_str(), &info) == 0 && (info.st_mode & S_IWOTH) != 0) {
        warnings.push_back(config_file +
                           " is writable by others: anyone can change where uwbd connects and "
                           "what it opens (chmod o-w)");
    }
    return warnings;
}

std::optional<SecretFileProblem> secretFileProblem(MqttConfig const& mqtt) {
    for (auto const& [key, what, path] :
         {std::tuple{"password_file", "the password file", &mqtt.password_file},
          std::tuple{"key_file", "the key file", &mqtt.key_file},
          std::tuple{"key_password_file", "the key password file", &mqtt.key_password_file}}) {
        struct stat info {};
        // Keys that are not set and files that stat() cannot reach are passed over here; reading
        // the file reports those.
        if (!path->empty() && ::stat(path->c_str(), &info) == 0 && (info.st_mode & S_IROTH) != 0) {
            return SecretFileProblem{key, std::string(what) + " " + *path +
                                              " is readable by others; refused (chmod o-r)"};
        }
    }
    return std::nullopt;
}

}  // namespace velmora::uwbd
