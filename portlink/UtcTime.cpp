#include <portlink/UtcTime.h>

#include <algorithm>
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
    struct SecondText {
        bool valid = false;
        long long second = 0;
        std::size_t length = 0;
        char text[80] = {};
    };
    thread_local SecondText cached;
    SecondText& last = cached;
    if (!last.valid || seconds != last.second) {
        std::time_t const whole = static_cast<std::time_t>(seconds);
        std::tm utc{};
        ::gmtime_r(&whole, &utc);
        int const length = std::snprintf(
            last.text, sizeof last.text, "%04d-%02d-%02dT%02d:%02d:%02d", utc.tm_year + 1900,
            utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
        last.length = std::min(static_cast<std::size_t>(std::max(length, 0)), sizeof last.text - 1);
        last.second = seconds;
        last.valid = true;
    }
    // The fraction by hand: a formatted print here would cost more than the rest of a stream's
    // line handling.
    char fraction_text[] = ".000000Z";
    for (int digit = 6; digit >= 1; --digit) {
        fraction_text[digit] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    std::string text;
    text.reserve(last.length + sizeof fraction_text - 1);
    text.append(last.text, last.length);
    text.append(fraction_text, sizeof fraction_text - 1);
    return text;
}

}  // namespace velmora::portlink
