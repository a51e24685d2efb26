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

}  // namespace velmora::uwbctl
