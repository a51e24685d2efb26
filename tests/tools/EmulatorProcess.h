/*
 * Starts the emulator with piped output, waits up to five seconds for its first line and keeps
 * that as the path to open; the destructor stops it again.
 */
#pragma once

// uwb_devsim run as a separate process: the device path is the first line it prints.

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <tests/support/ChildProcess.h>

namespace velmora::tests {

class EmulatorProcess {
public:
    explicit EmulatorProcess(std::vector<std::string> args) : child_(withProgram(std::move(args))) {
        if (!child_.waitForLines(1, std::chrono::seconds(5))) {
            // child_ is already complete here, so its own destructor kills the process although
            // ~EmulatorProcess() does not run.
            throw std::runtime_error("uwb_devsim printed no device path");
        }
        path_ = child_.lines().front();
    }
    ~EmulatorProcess() {
        child_.sendSignal(SIGTERM);
        child_.finish(std::chrono::seconds(5));
    }

    std::string const& path() const { return path_; }

private:
    static std::vector<std::string> withProgram(std::vector<std::string> args) {
        args.insert(args.begin(), UWB_DEVSIM_PATH);
        return args;
    }

    ChildProcess child_;
    std::string path_;
};

}  // namespace velmora::tests
