// The capture reader's peak memory on a large capture and the CPU of uwb_devsim's devices when no
// port reads them.
//
//   capture_replay_bench [--megabytes N] [--idle-seconds S] [--devsim PATH]
//
// Memory: a capture of N MB (120) of tracker lines is written to a temporary folder (removed at
// the end) and read in a child process of its own, record by record (CaptureReader) and whole
// (readCaptureFile); the peak is the child's resident maximum. Then `uwb_devsim replay` (PATH, by
// default this build's: give another build's to compare) checks and plays it with --fast
// --pacing none to a reader for 3 s; its peak is VmHWM. CPU: each device runs as uwb_devsim does,
// a port opens it, reads for a moment and closes it, and the device's user + system time from
// /proc/<pid>/stat is taken over S seconds (10), with its context switches (wake-ups).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <portlink/Capture.h>
#include <portlink/CaptureReader.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace portlink = velmora::portlink;

std::string const kTrackerLine =
    "0,D1,A01,9439,69,0,0,D2,A02,4366,85,0,0,D3,A03,4411,85,0,0,D4,A04,9432,69,0,0,8462,3951,"
    "1006\n";

// A capture of about `megabytes` MB: an open, the configuration request, then tracker lines.
void writeCapture(std::string const& path, std::size_t megabytes) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    portlink::CaptureHeader header;
    header.device = "rtls";
    header.line.baud = 115200;
    header.start = "2026-12-15T09:41:02.512034Z";
    std::fputs(portlink::formatCaptureHeader(header).c_str(), file);
    std::fputs("0 O\n", file);
    portlink::CaptureRecord record;
    record.kind = portlink::CaptureKind::DeviceSent;
    record.bytes.assign(kTrackerLine.begin(), kTrackerLine.end());
    std::size_t written = 0;
    for (uint64_t n = 0; written < megabytes * 1000 * 1000; ++n) {
        record.time_us = 1000 + n * 10000;
        std::string const line = portlink::formatCaptureRecord(record);
        std::fwrite(line.data(), 1, line.size(), file);
        written += line.size();
    }
    std::fclose(file);
}

// Runs `work` in a child process; its peak resident memory in KiB and its exit status.
std::pair<long, int> peakInChild(std::function<int()> const& work) {
    pid_t const pid = ::fork();
    if (pid == 0) {
        std::_Exit(work());
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    return {usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

pid_t spawn(std::vector<std::string> const& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto const& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void stopChild(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

bool waitForPath(std::string const& path, std::chrono::seconds limit) {
    auto const until = Clock::now() + limit;
    while (::access(path.c_str(), F_OK) != 0) {
        if (Clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

long statusField(pid_t pid, char const* key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) == 0) {
            return std::atol(line.c_str() + std::strlen(key));
        }
    }
    return -1;
}

// utime + stime of a process, in clock ticks.
long long cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) {
            utime = std::atoll(field.c_str());
        } else if (i == 15) {
            stime = std::atoll(field.c_str());
        }
    }
    return utime + stime;
}

// Context switches of all threads of a process.
long long switches(pid_t pid) {
    long long total = 0;
    std::string const tasks = "/proc/" + std::to_string(pid) + "/task";
    for (auto const& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream in(task.path() / "status");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                total += std::atoll(line.c_str() + line.find(':') + 1);
            }
        }
    }
    return total;
}

// Opens the device as a port, reads for `reading`, closes it.
void readFor(std::string const& path, std::chrono::milliseconds reading) {
    int const fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    auto const until = Clock::now() + reading;
    char buffer[4096];
    while (fd >= 0 && Clock::now() < until) {
        if (::read(fd, buffer, sizeof buffer) <= 0) {
            std::this_thread::sleep_for(2ms);
        }
    }
    if (fd >= 0) {
        ::close(fd);
    }
}

struct Idle {
    double cpu_percent = 0;
    double wakeups_per_second = 0;
};

Idle idleCost(std::vector<std::string> const& args, std::string const& link,
              std::chrono::milliseconds reading, double seconds) {
    pid_t const pid = spawn(args);
    Idle idle;
    if (pid < 0 || !waitForPath(link, 5s)) {
        return idle;
    }
    readFor(link, reading);
    std::this_thread::sleep_for(500ms);
    long long const ticks0 = cpuTicks(pid);
    long long const switches0 = switches(pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    long long const ticks1 = cpuTicks(pid);
    long long const switches1 = switches(pid);
    stopChild(pid);
    idle.cpu_percent = 100.0 * static_cast<double>(ticks1 - ticks0) /
                       static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
    idle.wakeups_per_second = static_cast<double>(switches1 - switches0) / seconds;
    return idle;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t megabytes = 120;
    double idle_seconds = 10;
    std::string devsim = UWB_DEVSIM_PATH;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string const option = argv[i];
        if (option == "--megabytes") {
            megabytes = static_cast<std::size_t>(std::atol(argv[i + 1]));
        } else if (option == "--idle-seconds") {
            idle_seconds = std::atof(argv[i + 1]);
        } else if (option == "--devsim") {
            devsim = argv[i + 1];
        } else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    char pattern[] = "/tmp/capture_replay_bench_XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        return 1;
    }
    std::string const dir = pattern;
    std::string const big = dir + "/big.capture";
    writeCapture(big, megabytes);
    struct stat info {};
    ::stat(big.c_str(), &info);
    double const file_mb = static_cast<double>(info.st_size) / 1e6;

    std::printf("| reading a %.0f MB capture | peak resident memory |\n|---|---|\n", file_mb);
    auto const streamed = peakInChild([&big] {
        portlink::CaptureError error;
        auto reader = portlink::CaptureReader::open(big, error);
        portlink::CaptureRecord record;
        std::size_t records = 0;
        while (reader && reader->next(record)) {
            ++records;
        }
        return reader && !reader->fault() && records > 0 ? 0 : 1;
    });
    std::printf("| CaptureReader, record by record | %.1f MB%s |\n", streamed.first / 1024.0,
                streamed.second == 0 ? "" : " (failed)");
    auto const whole =
        peakInChild([&big] { return portlink::readCaptureFile(big).capture ? 0 : 1; });
    std::printf("| readCaptureFile, whole | %.1f MB%s |\n", whole.first / 1024.0,
                whole.second == 0 ? "" : " (failed)");

    std::string const link = dir + "/replay";
    pid_t const replay =
        spawn({devsim, "replay", big, "--fast", "--pacing", "none", "--link", link});
    if (replay > 0 && waitForPath(link, 120s)) {
        long const after_check = statusField(replay, "VmHWM:");
        readFor(link, 3000ms);
        long const playing = statusField(replay, "VmHWM:");
        stopChild(replay);
        std::printf("| uwb_devsim replay, file checked | %.1f MB |\n", after_check / 1024.0);
        std::printf("| uwb_devsim replay, after 3 s of playing | %.1f MB |\n", playing / 1024.0);
    } else {
        std::printf("| uwb_devsim replay | did not start |\n");
    }

    // A small session: the configuration request and its answer, then a stream of 2 s.
    std::string const small = dir + "/small.capture";
    {
        std::ofstream out(small);
        out << "velmora-capture 1\ndevice: rtls\nline: 115200 8N1 none\n"
            << "start: 2026-12-15T09:41:02.512034Z\n0 O\n100 H 91 DF E7\n"
            << "1000 D \"CONFIG:START\\n\"\n1100 D \"CONFIG:END\\n\"\n";
        for (int n = 0; n < 20; ++n) {
            out << 100000 + n * 100000 << " D \"0,N/A,N/A,N/A\\n\"\n";
        }
    }
    std::printf("\n| device, after its port closed | CPU (%% of a core) | wake-ups per second |\n");
    std::printf("|---|---|---|\n");
    struct Row {
        char const* name;
        std::vector<std::string> args;
        std::chrono::milliseconds reading;
    };
    std::vector<Row> const rows = {
        {"replay, waiting for the host's bytes", {devsim, "replay", small, "--link", link}, 200ms},
        {"replay, played to its end", {devsim, "replay", small, "--fast", "--link", link}, 200ms},
        {"RTLS tracker streaming at 100 Hz",
         {devsim, "rtls", "--role", "tracker", "--stream", "--update-ms", "10", "--link", link},
         500ms},
    };
    for (auto const& row : rows) {
        Idle const idle = idleCost(row.args, link, row.reading, idle_seconds);
        std::printf("| %s | %.2f | %.0f |\n", row.name, idle.cpu_percent, idle.wakeups_per_second);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
