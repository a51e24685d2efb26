/*
 * Holds what the listen commands share: it puts their options on the command line, turns the
 * parsed values into a format and an end time, reports on the stream and waits out a lost device.
 * StreamNotices::check() compares a listener's running totals with what it has already told, so
 * that a notice carries just the news. After a loss, awaitDevice() reopens the command's port
 * within the listener's deadline and calls back to get the device's output going again.
 */
#include <tools/Listen.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include <devices/ReconnectPolicy.h>
#include <fmt/format.h>

#include <tools/CliChecks.h>
#include <tools/CommandPort.h>
#include <tools/StopSignals.h>

namespace velmora::uwbctl {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kNoticeInterval = std::chrono::seconds(1);

}  // namespace

void addListenOptions(CLI::App& command, ListenOptions& options) {
    // Both checks refuse 0, so a 0 left in options.count or options.seconds means that the option
    // was not given.
    command.add_option("-n,--count", options.count, "Stop after N frames")->check(wholeNumberIn(1));
    command.add_option("-s,--seconds", options.seconds, "Stop after S seconds")
        ->check(numberAboveZero());
    command
        .add_option("-f,--format", options.format,
                    "text, csv (with a header row) or json (one object per line)")
        ->check(CLI::IsMember({"text", "csv", "json"}));
    command.add_flag("--reconnect", options.reconnect,
                     "When the device is lost, wait for it at the same path and go on");
}

void addAnchorValuesOption(CLI::App& command, ListenOptions& options) {
    std::map<std::string, messages::AnchorValues> const choices{
        {"raw", messages::AnchorValues::Raw},
        {"emulator", messages::AnchorValues::WithEmulatorMeaning}};
    // The transformer swaps the typed word for its enum value before CLI11 converts and stores it.
    command
        .add_option("--anchor-values", options.anchor_values,
                    "raw (each anchor group's four values as the device wrote them) or emulator "
                    "(also emulator_distance_mm and emulator_quality, the emulator's meaning of "
                    "values 1 and 2), in csv and json")
        ->transform(CLI::CheckedTransformer(choices));
}

void addFilterOptions(CLI::App& command, ListenOptions& options) {
    command.add_flag("--filter", options.filter,
                     "print the filtered track (type track) of each frame with a position instead "
                     "of the frames");
    command.add_option("--site", options.site,
                       "a site file: the track in the site's frame, with its zone events "
                       "(implies --filter)");
}

// An explicit --format wins over --json: --json with --format csv gives csv.
ListenFormat listenFormat(ListenOptions const& listen, GlobalOptions const& options) {
    if (listen.format.empty()) {
        return options.json ? ListenFormat::Json : ListenFormat::Text;
    }
    return parseListenFormat(listen.format).value_or(ListenFormat::Text);
}

std::optional<std::chrono::steady_clock::time_point> listenDeadline(ListenOptions const& listen) {
    if (listen.seconds <= 0.0) {
        return std::nullopt;
    }
    // Fractions count: 2.5 ends the listen 2500 ms after this call, so the time runs from here and
    // not from the first frame.
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(listen.seconds));
}

StreamNotices::StreamNotices(std::string port, std::string source, std::string frames,
                             std::chrono::milliseconds silence_limit)
    : port_(std::move(port)),
      source_(std::move(source)),
      frames_name_(std::move(frames)),
      silence_limit_(silence_limit),
      last_frame_at_(Clock::now()) {}

void StreamNotices::check(uint64_t frames, uint64_t invalid) {
    auto const now = Clock::now();
    // A changed total ends the silence and arms its notice again. With a limit of 3 s and the last
    // change seen at 10 s, the first check from 13 s on tells it, and later checks stay quiet
    // until the total changes.
    if (frames != frames_) {
        frames_ = frames;
        last_frame_at_ = now;
        silence_told_ = false;
    } else if (!silence_told_ && now - last_frame_at_ >= silence_limit_) {
        silence_told_ = true;
        notice(fmt::format("{}: no {} from {} for {:.1f} s", port_, frames_name_, source_,
                           std::chrono::duration<double>(now - last_frame_at_).count()));
    }
    // invalid_told_ moves on only when a notice goes out, so frames that arrive within the
    // interval add up: 3 told and a total of 10 at the next notice give "7 invalid".
    if (invalid > invalid_told_ && now - invalid_told_at_ >= kNoticeInterval) {
        uint64_t const count = invalid - invalid_told_;
        notice(fmt::format(
            "{}: {} invalid {} from {}", port_, count,
            count == 1 ? frames_name_.substr(0, frames_name_.size() - 1) : frames_name_, source_));
        invalid_told_ = invalid;
        invalid_told_at_ = now;
    }
}

void StreamNotices::restartSilence() {
    last_frame_at_ = Clock::now();
    silence_told_ = false;
}

bool awaitDevice(CommandPort& command_port, StopSignals& stop,
                 std::optional<std::chrono::steady_clock::time_point> deadline,
                 std::function<bool()> const& resume) {
    notice("device lost: " + command_port.portName() + "; waiting for it to come back");
    command_port.shut();
    devices::ReconnectPolicy reconnect;
    for (;;) {
        auto wait = reconnect.nextWait();
        if (deadline) {
            auto const left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            // Cuts the wait to the time left: 1000 ms with 300 ms to go becomes 300. Past the
            // deadline the rest is negative, and the outer max makes it 0.
            wait = std::max(std::chrono::milliseconds(0), std::min(wait, left));
        }
        // The deadline is looked at again after the wait, so the port is not reopened once the
        // time is up.
        if (stop.wait(wait) || (deadline && Clock::now() >= *deadline)) {
            return false;
        }
        if (command_port.tryReopen()) {
            // resume() talks to the device, so it runs under a fresh bound, which is lifted
            // afterwards whether it worked or not. If it failed, the port is still open, and the
            // next tryReopen() closes it first.
            command_port.rebound();
            bool const resumed = resume();
            command_port.unbound();
            if (resumed) {
                notice("device back: " + command_port.portName());
                return true;
            }
        }
    }
}

}  // namespace velmora::uwbctl
