#include <uwbd/ConfigFiles.h>

#include <sys/stat.h>

namespace velmora::uwbd {

std::vector<std::string> permissionWarnings(std::string const& config_file,
                                            MqttConfig const& mqtt) {
    std::vector<std::string> warnings;
    struct stat info {};
    if (::stat(config_file.c_str(), &info) == 0 && (info.st_mode & S_IWOTH) != 0) {
        warnings.push_back(config_file +
                           " is writable by others: anyone can change where uwbd connects and "
                           "what it opens (chmod o-w)");
    }
    if (!mqtt.password_file.empty() && ::stat(mqtt.password_file.c_str(), &info) == 0 &&
        (info.st_mode & S_IROTH) != 0) {
        warnings.push_back("the password file " + mqtt.password_file +
                           " is readable by others (chmod o-r)");
    }
    return warnings;
}

}  // namespace velmora::uwbd
