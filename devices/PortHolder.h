#pragma once

// Who holds a serial device that refused to open as busy (see OpenFailure.h).
//
// The holder is the process whose lock on the node /proc/locks shows (a port takes one when it
// opens), else the first process with a descriptor in /proc/<pid>/fd that leads to the same node
// (same device and inode, symbolic links followed). The system shows only the descriptors of
// processes the caller may inspect; another user's program may stay unknown.
//
// Failures: none; an unknown holder is an empty result. Threads: no state; any thread.

#include <sys/types.h>
#include <optional>
#include <string>

namespace velmora::devices {

struct PortHolder {
    std::string program;  // the process's command name, as /proc/<pid>/comm gives it
    pid_t pid = 0;
};

// The first process found that has `path` open, this process included.
std::optional<PortHolder> findPortHolder(std::string const& path);

}  // namespace velmora::devices
