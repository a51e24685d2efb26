#include <control/ControlSocket.h>

#include <cstdlib>

namespace velmora::control {

std::string defaultControlSocket(bool for_client) {
    char const* runtime = for_client ? nullptr : std::getenv("RUNTIME_DIRECTORY");
    std::string folder = runtime != nullptr ? runtime : "";
    // systemd lists one folder per RuntimeDirectory= entry, separated by colons.
    folder = folder.substr(0, folder.find(':'));
    if (folder.empty()) {
        folder = "/run/uwbd";
    }
    return folder + "/control.sock";
}

}  // namespace velmora::control
