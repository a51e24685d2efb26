#include "portlink/UtcTime.h"

#include <cstdio>
#include <ctime>

namespace velmora::portlink {

std::string utcTimestamp(std::chrono::system_clock::time_point time) {
    using std::chrono::microseconds;
    auto const since_epoch =
        std::chrono::duration_cast<microseconds>(time.time_since_epoch()).count();
    auto seconds = since_epoch / 1000000;
    auto fraction = since_epoch % 1000000;
    if (fraction < 0) {
        fraction += 1000000;
        seconds -= 1;
    }
    std::time_t const whole = static_cast<std::time_t>(seconds);
    std::tm utc{};
    ::gmtime_r(&whole, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<long long>(fraction));
    return text;
}

}  // namespace velmora::portlink
