#pragma once

// uwbd run as a child process, as systemd would run it: standard input /dev/null, its log
// (standard output and error) in a file that the test reads, signals to stop or reload it, and a
// bounded wait for its end (killed at the limit).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace velmora::testing {

class UwbdProcess {
public:
    UwbdProcess(std::vector<std::string> const& args, std::string log_file)
        : log_file_(std::move(log_file)) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log_file_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
            sigaddset(&defaults, s);
        }
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        std::vector<std::string> argv{UWBD_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> pointers;
        for (auto& arg : argv) {
            pointers.push_back(arg.data());
        }
        pointers.push_back(nullptr);
        int const failed =
            ::posix_spawn(&pid_, UWBD_PATH, &actions, &attributes, pointers.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (failed != 0) {
            throw std::runtime_error("cannot start uwbd");
        }
    }
    ~UwbdProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    UwbdProcess(UwbdProcess const&) = delete;
    UwbdProcess& operator=(UwbdProcess const&) = delete;

    void signal(int signal_number) const { ::kill(pid_, signal_number); }
    pid_t pid() const { return pid_; }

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
        auto const until = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                pid_ = -1;
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid_ = -1;
        if (!WIFEXITED(status)) {
            return std::nullopt;
        }
        return WEXITSTATUS(status);
    }

private:
    std::string log_file_;
    pid_t pid_ = -1;
};

}  // namespace velmora::testing
