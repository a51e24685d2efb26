#pragma once

// uwbd run as a child process, as systemd would run it: standard input /dev/null, its log
// (standard output and error) in a file that the test reads, signals to stop or reload it, and a
// bounded wait for its end (killed at the limit).

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <tests/support/ChildProcess.h>

namespace velmora::tests {

class UwbdProcess {
public:
    UwbdProcess(std::vector<std::string> const& args, std::string log_file)
        : log_file_(std::move(log_file)), child_(argvOf(args), optionsFor(log_file_)) {}

    void signal(int signal_number) const { child_.sendSignal(signal_number); }
    pid_t pid() const { return child_.pid(); }

    std::string log() const {
        std::ifstream in(log_file_);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    bool waitForLog(std::string const& words, std::chrono::milliseconds limit) const {
        auto const until = std::chrono::steady_clock::now() + limit;
        while (log().find(words) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // The exit status once it ended within `limit`; nothing when it had to be killed or died of
    // a signal.
    std::optional<int> waitForExit(std::chrono::milliseconds limit) {
        ChildResult const result = child_.finish(limit);
        if (result.killed || !result.exited) {
            return std::nullopt;
        }
        return result.status;
    }

private:
    static std::vector<std::string> argvOf(std::vector<std::string> const& args) {
        std::vector<std::string> argv{UWBD_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    static ChildOptions optionsFor(std::string const& log_file) {
        ChildOptions options;
        options.output_file = log_file;
        return options;
    }

    std::string log_file_;
    ChildProcess child_;
};

}  // namespace velmora::tests
