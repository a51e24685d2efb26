#pragma once

// A named log for one object (a port, a driver).
//
// Every Logger writes to the sinks of spdlog's default logger, at that logger's level, as they are
// when the Logger is constructed. An application therefore sets up logging once with spdlog's own
// API (sinks, pattern, level) before it builds ports and drivers. Loggers are not registered in
// spdlog's registry, so several objects may share a name.
//
// Threads: log calls may come from several threads at once (spdlog's default sinks lock).

#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace velmora::utility::logger {

class [[gnu::visibility("default")]] Logger {
public:
    explicit Logger(std::string const& name);

    // The spdlog handle; callers test the level and format through it.
    std::shared_ptr<spdlog::logger> get() const {
        return logger_;
    }
    spdlog::logger* operator->() const {
        return logger_.get();
    }

private:
    std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace velmora::utility::logger
