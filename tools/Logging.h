#pragma once

// Sets up spdlog's default logger for uwbctl: standard error only, the drivers' whole log with
// --verbose, warnings and errors otherwise. Must run before any port or driver is built, since
// each of their loggers copies the default logger's sinks and level when it is constructed.

namespace velmora::uwbctl {

void setUpLogging(bool verbose);

}  // namespace velmora::uwbctl
