/*
 * Builds uwbctl's spdlog output around one sink on standard error, kept in a function-local static
 * that setUpLogging() fills. Log calls reach sink_it_(), which drops muted lines, writes levels
 * below warning at once and runs warnings and errors through a map that counts repeats.
 * finishLogging() writes the counts still open, so it belongs after the last log call. The two
 * guard classes act for their lifetime: one sets a flag inside the sink, the other changes sink
 * levels.
 */
#include <tools/Logging.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace velmora::uwbctl {

namespace {

using Clock = std::chrono::steady_clock;
constexpr char kToolLog[] = "uwbctl";
constexpr auto kRepeatInterval = std::chrono::seconds(1);

// Standard error, with repeated warnings and errors limited to one a second.
class RepeatLimitedSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit RepeatLimitedSink(bool verbose) : verbose_(verbose) {}

    // Lines of other logs than uwbctl's are dropped while muted (not with --verbose).
    void muteDrivers(bool muted) { drivers_muted_ = muted && !verbose_; }

    // Writes the count of each repeated line left out since it was last shown.
    void owedCounts() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [key, seen] : seen_) {
            if (seen.left_out > 0) {
                write(seen.line + " (" + std::to_string(seen.left_out) +
                      " more like this left out)\n");
                seen.left_out = 0;
            }
        }
    }

protected:
    void sink_it_(spdlog::details::log_msg const& msg) override {
        // Returning before the map is touched keeps muted lines out of the left_out counts.
        if (drivers_muted_ &&
            std::string(msg.logger_name.data(), msg.logger_name.size()) != kToolLog) {
            return;
        }
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        std::string line(formatted.data(), formatted.size());
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        if (msg.level < spdlog::level::warn) {
            write(line + '\n');
            return;
        }
        auto const now = Clock::now();
        // Two lines are the same when log name, level and payload all match; a number that changes
        // in the text makes a new entry.
        Key const key{std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                      std::string(msg.payload.data(), msg.payload.size())};
        auto [found, first] = seen_.try_emplace(key);
        Seen& seen = found->second;
        // With the same warning at 0, 300, 600 and 1100 ms, the first is shown, the next two raise
        // left_out to 2, and the last is shown with "(2 more like this left out)". shown_at moves
        // only when a line is shown, so a steady flood still gets through once a second.
        if (!first && now - seen.shown_at < kRepeatInterval) {
            ++seen.left_out;
            seen.line = line;
            return;
        }
        std::string shown = line;
        if (seen.left_out > 0) {
            shown += " (" + std::to_string(seen.left_out) + " more like this left out)";
        }
        write(shown + '\n');
        seen.shown_at = now;
        seen.left_out = 0;
        seen.line = line;
    }

    void flush_() override { std::fflush(stderr); }

private:
    using Key = std::tuple<std::string, spdlog::level::level_enum, std::string>;
    struct Seen {
        Clock::time_point shown_at;
        unsigned long left_out = 0;
        std::string line;
    };

    static void write(std::string const& text) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }

    bool const verbose_;
    // Atomic because muteDrivers() sets it without the sink's mutex while sink_it_() may read it
    // on another thread.
    std::atomic<bool> drivers_muted_{false};
    std::map<Key, Seen> seen_;
};

std::shared_ptr<RepeatLimitedSink>& toolSink() {
    static std::shared_ptr<RepeatLimitedSink> sink;
    return sink;
}

}  // namespace

void setUpLogging(bool verbose) {
    toolSink() = std::make_shared<RepeatLimitedSink>(verbose);
    auto logger = std::make_shared<spdlog::logger>(kToolLog, toolSink());
    logger->set_pattern("%n: %l: %v");
    logger->set_level(verbose ? spdlog::level::debug : spdlog::level::warn);
    spdlog::set_default_logger(logger);
}

void finishLogging() {
    if (toolSink()) {
        toolSink()->owedCounts();
    }
}

DriverLogMute::DriverLogMute() {
    if (toolSink()) {
        toolSink()->muteDrivers(true);
    }
}

DriverLogMute::~DriverLogMute() {
    if (toolSink()) {
        toolSink()->muteDrivers(false);
    }
}

SilencedLog::SilencedLog() {
    // Port and driver loggers share these sinks, so their lines are held back too.
    for (auto const& sink : spdlog::default_logger()->sinks()) {
        saved_.emplace_back(sink, sink->level());
        sink->set_level(spdlog::level::off);
    }
}

SilencedLog::~SilencedLog() {
    // Restoring the saved level instead of a fixed one lets guards nest: an inner one puts back
    // off, the outer one the first level.
    for (auto const& [sink, level] : saved_) {
        sink->set_level(level);
    }
}

}  // namespace velmora::uwbctl
