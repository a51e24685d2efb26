#pragma once

// A program run as a child process for the end-to-end tests of uwbctl: its standard output and
// standard error come through pipes, its standard input is /dev/null, and every wait is bounded,
// so a test never hangs on a child that does not end (it is killed at the time limit).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace velmora::testing {

struct ChildResult {
    bool exited = false;  // ended by exit(), with `status`
    int status = -1;
    int signal = 0;       // the signal that ended it, if any
    bool killed = false;  // it outlived its time limit and was killed
    std::string out;
    std::string err;
};

class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> const& argv) {
        int out[2];
        int err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        std::vector<char*> args;
        for (auto const& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        int const failed =
            ::posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(out[1]);
        ::close(err[1]);
        out_fd_ = out[0];
        err_fd_ = err[0];
        if (failed != 0) {
            throw std::runtime_error("cannot start " + argv.at(0));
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

    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(out_);
        for (std::string line; std::getline(in, line);) {
            out.push_back(line);
        }
        return out;
    }

    void sendSignal(int signal_number) const { ::kill(pid_, signal_number); }
    pid_t pid() const { return pid_; }
    // Standard error so far (complete once the child has ended).
    std::string const& errSoFar() const { return err_; }

    // Reads both pipes to their end and reaps the child; kills it at the time limit.
    ChildResult finish(std::chrono::milliseconds limit) {
        ChildResult result;
        auto const until = std::chrono::steady_clock::now() + limit;
        while (out_fd_ >= 0 || err_fd_ >= 0) {
            if (std::chrono::steady_clock::now() >= until) {
                ::kill(pid_, SIGKILL);
                result.killed = true;
                closeFd(out_fd_);
                closeFd(err_fd_);
                break;
            }
            pump(until);
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        result.exited = WIFEXITED(status);
        result.status = result.exited ? WEXITSTATUS(status) : -1;
        result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        result.out = out_;
        result.err = err_;
        return result;
    }

private:
    std::size_t lineCount() const {
        std::size_t count = 0;
        for (char c : out_) {
            count += c == '\n' ? 1 : 0;
        }
        return count;
    }

    // One wait for output on the open pipes; false when nothing was read.
    bool pump(std::chrono::steady_clock::time_point until) {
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

// Runs a program to its end (at most `limit`).
inline ChildResult runChild(std::vector<std::string> const& argv,
                            std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    ChildProcess child(argv);
    return child.finish(limit);
}

}  // namespace velmora::testing
