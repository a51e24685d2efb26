#pragma once

// The host's clock as the project writes it everywhere (capture files, uwbctl's listeners, uwbd's
// messages): ISO 8601 in UTC with microseconds, e.g. "2026-12-15T09:41:02.512034Z". Times before
// 1970 count their fraction up from the second before ("1969-12-31T23:59:59.999999Z").
//
// No failures. Threads: any.

#include <chrono>
#include <string>

namespace velmora::portlink {

[[gnu::visibility("default")]] std::string utcTimestamp(std::chrono::system_clock::time_point time);

}  // namespace velmora::portlink
