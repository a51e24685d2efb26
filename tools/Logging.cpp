#include "Logging.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace velmora::uwbctl {

void setUpLogging(bool verbose) {
    auto logger = spdlog::stderr_color_mt("uwbctl");
    logger->set_pattern("%n: %l: %v");
    logger->set_level(verbose ? spdlog::level::debug : spdlog::level::warn);
    spdlog::set_default_logger(logger);
}

SilencedLog::SilencedLog() {
    // Port and driver loggers share these sinks, so their lines are held back too.
    for (auto const& sink : spdlog::default_logger()->sinks()) {
        saved_.emplace_back(sink, sink->level());
        sink->set_level(spdlog::level::off);
    }
}

SilencedLog::~SilencedLog() {
    for (auto const& [sink, level] : saved_) {
        sink->set_level(level);
    }
}

}  // namespace velmora::uwbctl
