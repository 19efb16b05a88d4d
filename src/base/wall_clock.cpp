// Local wall clocks of real instants, through the C library's zone rules (TZ or /etc/localtime).
#include "base/wall_clock.h"

#include <ctime>

#include <fmt/format.h>

namespace lumarko {

std::int64_t local_wall_clock(std::int64_t instant) {
    std::time_t t = static_cast<std::time_t>(instant);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return instant;
    return instant + tm.tm_gmtoff;
}

std::string local_time_rules_key() {
    tzset();
    std::string key;
    for (int year = 1970; year <= 2037; ++year)
        for (int month : {0, 6}) {
            std::tm at{};
            at.tm_year = year - 1900;
            at.tm_mon = month;
            at.tm_mday = 15;
            at.tm_hour = 12;
            std::int64_t instant = static_cast<std::int64_t>(timegm(&at));
            key += fmt::format("{},", local_wall_clock(instant) - instant);
        }
    return key;
}

}  // namespace lumarko
