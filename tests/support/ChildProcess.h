#pragma once

// A program run as a child process by a test. Its standard input is /dev/null; its standard output
// and standard error come through pipes (or go where the test's own go, when asked), and every
// wait is bounded: a child that outlives a test's time limit is killed, never waited on for ever.
// The destructor kills a child that is still running and reaps it.
//
// The program is looked up in PATH when its name holds no slash. Extra environment variables are
// added to (or replace those of) the test's own environment.
//
// Failures: the constructor throws std::runtime_error when the pipes or the child cannot be made.
// Threads: one object belongs to one thread.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::tests {

struct ChildResult {
    bool exited = false;  // ended by exit(), with `status`
    int status = -1;
    int signal = 0;       // the signal that ended it, if any
    bool killed = false;  // it outlived its time limit and was killed
    std::string out;
    std::string err;

    // Standard output, then standard error, as one text.
    std::string output() const { return out + err; }
};

struct ChildOptions {
    // NAME=VALUE pairs added to the environment.
    std::vector<std::pair<std::string, std::string>> environment;
    // False: the child writes where the test writes (for chatty programs nobody reads).
    bool capture_output = true;
    // When set, standard output and error go to this file (created or emptied) instead.
    std::string output_file;
};

class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> const& argv, ChildOptions const& options = {}) {
        if (argv.empty()) {
            throw std::invalid_argument("no program to start");
        }
        int out[2] = {-1, -1};
        int err[2] = {-1, -1};
        bool const piped = options.capture_output && options.output_file.empty();
        if (piped && (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)) {
            throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (!options.output_file.empty()) {
            posix_spawn_file_actions_addopen(&actions, 1, options.output_file.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        } else if (piped) {
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
            posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        }
        // The child starts with no signal blocked and the stop signals at their defaults, whatever
        // the test process did with them.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        sigaddset(&defaults, SIGHUP);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (auto const& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        std::vector<std::string> const variables = environmentWith(options.environment);
        std::vector<char*> env;
        env.reserve(variables.size() + 1);
        for (auto const& variable : variables) {
            env.push_back(const_cast<char*>(variable.c_str()));
        }
        env.push_back(nullptr);

        int const failed =
            ::posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        closeFd(out[1]);
        closeFd(err[1]);
        out_fd_ = out[0];
        err_fd_ = err[0];
        if (failed != 0) {
            pid_ = -1;
            closeFd(out_fd_);
            closeFd(err_fd_);
            throw std::runtime_error("cannot start " + argv.front() + ": " + std::strerror(failed));
        }
    }

    ~ChildProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        closeFd(out_fd_);
        closeFd(err_fd_);
    }

    ChildProcess(ChildProcess const&) = delete;
    ChildProcess& operator=(ChildProcess const&) = delete;

    pid_t pid() const { return pid_; }
    // Standard error so far (complete once the child has ended).
    std::string const& errSoFar() const { return err_; }

    // Waits until standard output holds `count` complete lines; false at the time limit or when
    // the child closed its output first.
    bool waitForLines(std::size_t count, std::chrono::milliseconds limit) {
        auto const until = std::chrono::steady_clock::now() + limit;
        while (lineCount() < count) {
            if (!pump(until) && out_fd_ < 0) {
                return lineCount() >= count;
            }
            if (std::chrono::steady_clock::now() >= until) {
                return false;
            }
        }
        return true;
    }

    // Waits until standard error so far satisfies `done`; false at the time limit or when the
    // child closed its output first without satisfying it.
    template <typename Condition>
    bool waitForErr(Condition done, std::chrono::milliseconds limit) {
        auto const until = std::chrono::steady_clock::now() + limit;
        while (!done(err_)) {
            if (!pump(until) && err_fd_ < 0) {
                return done(err_);
            }
            if (std::chrono::steady_clock::now() >= until) {
                return false;
            }
        }
        return true;
    }

    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(out_);
        for (std::string line; std::getline(in, line);) {
            out.push_back(line);
        }
        return out;
    }

    void sendSignal(int signal_number) const {
        if (pid_ > 0) {
            ::kill(pid_, signal_number);
        }
    }

    // Waits until the child has ended (reading its output meanwhile), at most `limit`. Nothing
    // when it still runs at the limit; it is then left running.
    std::optional<ChildResult> waitForExit(std::chrono::milliseconds limit) {
        auto const until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            pid_t const reaped = pid_ > 0 ? ::waitpid(pid_, &status, WNOHANG) : -1;
            if (reaped == pid_ || reaped < 0) {
                pid_ = -1;
                return collect(status, false, until + std::chrono::seconds(2));
            }
            if (std::chrono::steady_clock::now() >= until) {
                return std::nullopt;
            }
            if (out_fd_ >= 0 || err_fd_ >= 0) {
                pump(std::min(until,
                              std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }

    // Reads both pipes to their end and reaps the child; kills it at the time limit.
    ChildResult finish(std::chrono::milliseconds limit) {
        auto const until = std::chrono::steady_clock::now() + limit;
        if (auto done = waitForExit(limit)) {
            return *done;
        }
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return collect(status, true, until);
    }

private:
    static std::vector<std::string> environmentWith(
        std::vector<std::pair<std::string, std::string>> const& added) {
        std::vector<std::string> variables;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            std::string const variable = *entry;
            bool replaced = false;
            for (auto const& [name, value] : added) {
                replaced = replaced || variable.rfind(name + "=", 0) == 0;
            }
            if (!replaced) {
                variables.push_back(variable);
            }
        }
        for (auto const& [name, value] : added) {
            variables.push_back(name);
            variables.back().append("=").append(value);
        }
        return variables;
    }

    // The result of an ended child, with what is left in its pipes. A grandchild that kept a pipe
    // open cannot hold the test beyond `until`.
    ChildResult collect(int status, bool killed, std::chrono::steady_clock::time_point until) {
        while ((out_fd_ >= 0 || err_fd_ >= 0) && std::chrono::steady_clock::now() < until) {
            pump(until);
        }
        closeFd(out_fd_);
        closeFd(err_fd_);
        ChildResult result;
        result.killed = killed;
        result.exited = WIFEXITED(status);
        result.status = result.exited ? WEXITSTATUS(status) : -1;
        result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        result.out = out_;
        result.err = err_;
        return result;
    }

    std::size_t lineCount() const {
        std::size_t count = 0;
        for (char c : out_) {
            count += c == '\n' ? 1 : 0;
        }
        return count;
    }

    // One wait for output on the open pipes; false when nothing was read.
    bool pump(std::chrono::steady_clock::time_point until) {
        if (out_fd_ < 0 && err_fd_ < 0) {
            return false;
        }
        pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ::poll(fds, 2, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        bool any = false;
        any |= drain(fds[0], out_fd_, out_);
        any |= drain(fds[1], err_fd_, err_);
        return any;
    }

    static bool drain(pollfd const& pfd, int& fd, std::string& into) {
        if (fd < 0 || (pfd.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            return false;
        }
        char buffer[4096];
        ssize_t const n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            closeFd(fd);
            return false;
        }
        into.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    static void closeFd(int& fd) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
};

// Runs a program to its end (at most `limit`, then it is killed).
inline ChildResult runChild(std::vector<std::string> const& argv,
                            std::chrono::milliseconds limit = std::chrono::seconds(10),
                            ChildOptions const& options = {}) {
    ChildProcess child(argv, options);
    return child.finish(limit);
}

}  // namespace velmora::tests
