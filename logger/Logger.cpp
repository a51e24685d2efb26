/*
 * Builds a separate spdlog logger on the default logger's sinks, copying its level and flush level
 * once, at construction.
 */
#include <logger/Logger.h>

namespace velmora::utility::logger {

Logger::Logger(std::string const& name) {
    auto const base = spdlog::default_logger();
    auto const& sinks = base->sinks();
    logger_ = std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
    logger_->set_level(base->level());
    logger_->flush_on(base->flush_level());
}

}  // namespace velmora::utility::logger
