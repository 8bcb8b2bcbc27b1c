// Calendar arithmetic shared by every host.
#include "platform/files.h"

namespace jq {

int64_t daysFromCivil(int year, int month, int day) {
    // Carry months outside 1..12 into the year first; days simply add up.
    int64_t y = year;
    int64_t m = month - 1;
    // Both lines divide rounding down, so month 14 of 2023 becomes February 2024 and month 0
    // becomes December of the year before.
    y += m >= 0 ? m / 12 : -((11 - m) / 12);
    m -= (m >= 0 ? m / 12 : -((11 - m) / 12)) * 12;
    m += 1;
    // Years run from March here, which puts the leap day last; 1 January 1970 counts as day 306 of
    // year 1969.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 + (day - 1);
}

int64_t toUnixTime(const CalendarTime& t) {
    return daysFromCivil(t.year, t.month, t.day) * 86400 + int64_t{t.hour} * 3600 +
           int64_t{t.minute} * 60 + t.second;
}

CalendarTime fromUnixTime(int64_t seconds) {
    // Rounded down so that rest stays within 0..86399: -1 gives day -1 and rest 86399, which is
    // 23:59:59 on 31 December 1969.
    int64_t days = seconds >= 0 ? seconds / 86400 : -((86399 - seconds) / 86400);
    int64_t rest = seconds - days * 86400;
    int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // The corrections take the leap days out; without the last one the era's final day, doe
    // 146096, would give year 400 instead of 399.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    CalendarTime t;
    t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2));
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest / 60 % 60);
    t.second = static_cast<int>(rest % 60);
    return t;
}

}  // namespace jq
