#pragma once

// The options, end conditions and stream reports that `rtls listen` and `beacon listen` share.
//
// A listener ends when its count or time is reached, on Ctrl-C, when standard output is gone, or
// when the device is lost: then with exit status 1 and "device lost: PATH", or with --reconnect it
// says so once on standard error, tries to open the same path once a second and goes on when the
// device is back ("device back: PATH").

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include <messages/TrackerFrameMessage.h>
#include <tools/GlobalOptions.h>
#include <tools/Output.h>

namespace velmora::uwbctl {

class CommandPort;
class StopSignals;

struct ListenOptions {
    int count = 0;           // stop after this many frames; 0: no limit
    double seconds = 0.0;    // stop after this long; 0: no limit
    std::string format;      // text, csv or json; empty: json with --json, else text
    bool reconnect = false;  // wait for a lost device to come back instead of ending
    // rtls: whether each anchor group also carries the emulator's meaning of its values
    messages::AnchorValues anchor_values = messages::AnchorValues::Raw;
    // rtls: print the filtered track instead of the frames; with a site file (which implies the
    // filter), in the site's frame with its zone events.
    bool filter = false;
    std::string site;
};

void addListenOptions(CLI::App& command, ListenOptions& options);
// rtls listen's --anchor-values raw|emulator.
void addAnchorValuesOption(CLI::App& command, ListenOptions& options);
// rtls listen's --filter and --site FILE.
void addFilterOptions(CLI::App& command, ListenOptions& options);

// The chosen format; --json stands for --format json when --format is not given.
ListenFormat listenFormat(ListenOptions const& listen, GlobalOptions const& options);

// When a listen must end because of --seconds; none without a limit.
std::optional<std::chrono::steady_clock::time_point> listenDeadline(ListenOptions const& listen);

// What a listener tells on standard error about its stream: the invalid frames, counted, at most
// once a second; a silence longer than `silence_limit`, once until frames come again.
class StreamNotices {
public:
    // `port` for the messages, `source` "the tracker", `frames` "frames" or "reports".
    StreamNotices(std::string port, std::string source, std::string frames,
                  std::chrono::milliseconds silence_limit);

    // Called often by the listener with its totals so far; `frames` is any count that grows
    // while the device is not silent.
    void check(uint64_t frames, uint64_t invalid);
    // The silence starts anew (the device is back after a loss).
    void restartSilence();

private:
    std::string port_;
    std::string source_;
    std::string frames_name_;
    std::chrono::milliseconds silence_limit_;
    uint64_t frames_ = 0;
    uint64_t invalid_told_ = 0;
    std::chrono::steady_clock::time_point last_frame_at_;
    std::chrono::steady_clock::time_point invalid_told_at_;
    bool silence_told_ = false;
};

// `rtls listen` and `beacon listen` (`mode`: switch the beacon's output first, when not empty).
void runTrackerListen(GlobalOptions const& options, ListenOptions const& listen);
void runBeaconListen(GlobalOptions const& options, ListenOptions const& listen,
                     std::string const& mode);

// After a loss: tells it, closes the port and tries to open it again once a second, then calls
// `resume` (switch the device's output on again); a resume that fails counts as a failed try.
// True once the device is back and resumed; false when Ctrl-C or the deadline ended the wait.
bool awaitDevice(CommandPort& command_port, StopSignals& stop,
                 std::optional<std::chrono::steady_clock::time_point> deadline,
                 std::function<bool()> const& resume);

}  // namespace velmora::uwbctl
