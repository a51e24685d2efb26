#pragma once

// How a uwbctl command ends when it cannot do its job: it throws a CommandFailure carrying the
// exit status and the one line that main() prints on standard error.

#include <stdexcept>
#include <string>

namespace velmora::uwbctl {

enum ExitStatus : int {
    kDone = 0,
    kDeviceFailed = 1,  // the device refused or did not answer
    kWrongUsage = 2,
    kPortFailed = 3,  // the port could not be opened
};

class CommandFailure : public std::runtime_error {
public:
    CommandFailure(ExitStatus status, std::string const& message)
        : std::runtime_error(message), status_(status) {}

    ExitStatus status() const { return status_; }

private:
    ExitStatus status_;
};

}  // namespace velmora::uwbctl
