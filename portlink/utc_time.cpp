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
    // The date and time of day change once a second; streams stamp a hundred lines a second and
    // more, so each thread keeps the text of the second it stamped last.
    thread_local bool cached = false;
    thread_local long long cached_second = 0;
    thread_local char cached_text[80] = {};
    if (!cached || seconds != cached_second) {
        std::time_t const whole = static_cast<std::time_t>(seconds);
        std::tm utc{};
        ::gmtime_r(&whole, &utc);
        std::snprintf(cached_text, sizeof cached_text, "%04d-%02d-%02dT%02d:%02d:%02d",
                      utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                      utc.tm_sec);
        cached_second = seconds;
        cached = true;
    }
    // The fraction by hand: a formatted print here would cost more than the rest of a stream's
    // line handling.
    std::string text(cached_text);
    char fraction_text[] = ".000000Z";
    for (int digit = 6; digit >= 1; --digit) {
        fraction_text[digit] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    text.append(fraction_text, sizeof fraction_text - 1);
    return text;
}

}  // namespace velmora::portlink
