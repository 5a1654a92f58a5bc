/*
 * Formats a millisecond timestamp as UTC text with three decimals.
 */
#include "support/time_text.hpp"

#include <cstdio>
#include <ctime>

namespace whiskly::server {

std::string iso_time(int64_t epoch_ms) {
    int64_t seconds = epoch_ms / 1000;
    int64_t millis = epoch_ms % 1000;
    // Division truncates towards zero, so times before 1970 borrow a second: -1 ms becomes second
    // -1 and 999 ms, printed as 1969-12-31T23:59:59.999Z.
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(millis));
    return text;
}

} // namespace whiskly::server
