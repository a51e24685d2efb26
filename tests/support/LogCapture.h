#pragma once

// Captures every log line of the objects built while a LogCapture lives.
//
// Loggers copy the sinks of spdlog's default logger when they are constructed, so a LogCapture
// replaces the default logger with one that writes to a capturing sink (and nowhere else) and
// restores the previous default logger when it goes. Build it before the port or driver under test.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace velmora::tests {

struct LogRecord {
    std::string logger;
    spdlog::level::level_enum level;
    std::string text;

    bool operator==(LogRecord const& other) const {
        return level == other.level && text == other.text;
    }
};

class CapturingSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<LogRecord> records() {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }
    void reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.clear();
    }

protected:
    void sink_it_(spdlog::details::log_msg const& msg) override {
        records_.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                            std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

private:
    std::vector<LogRecord> records_;
};

class LogCapture {
public:
    explicit LogCapture(spdlog::level::level_enum level = spdlog::level::debug)
        : sink_(std::make_shared<CapturingSink>()), previous_(spdlog::default_logger()) {
        auto capture = std::make_shared<spdlog::logger>("capture", sink_);
        capture->set_level(level);
        spdlog::set_default_logger(capture);
    }
    ~LogCapture() { spdlog::set_default_logger(previous_); }

    LogCapture(LogCapture const&) = delete;
    LogCapture& operator=(LogCapture const&) = delete;

    std::vector<LogRecord> records() const { return sink_->records(); }
    void reset() { sink_->reset(); }

    // The texts of the lines at `level`, in order.
    std::vector<std::string> texts(spdlog::level::level_enum level) const {
        std::vector<std::string> out;
        for (auto const& record : records()) {
            if (record.level == level) {
                out.push_back(record.text);
            }
        }
        return out;
    }

    std::size_t count(spdlog::level::level_enum level, std::string const& text) const {
        auto const all = records();
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](auto const& r) {
            return r.level == level && r.text == text;
        }));
    }

    bool contains(spdlog::level::level_enum level, std::string const& text) const {
        return count(level, text) > 0;
    }

    // Waits until a line `text` at `level` has been logged, at most `limit`.
    bool waitFor(spdlog::level::level_enum level, std::string const& text,
                 std::chrono::milliseconds limit = std::chrono::seconds(2)) const {
        auto const until = std::chrono::steady_clock::now() + limit;
        while (!contains(level, text)) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    std::shared_ptr<CapturingSink> sink_;
    std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace velmora::tests
