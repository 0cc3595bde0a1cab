// From a server's time stamp to the seven fields and the century.
#include "station/server_date_time.h"

// Breaks a time stamp into local calendar fields and writes the caller's record only after both
// checks pass, so a false return leaves it untouched.
bool ServerDateTimeFromStamp(std::time_t stamp, ServerDateTime& now) {
    std::tm local{};
    if (!::localtime_r(&stamp, &local)) return false;
    const int year = local.tm_year + 1900;
    if (year < 0 || year > 9999) return false;
    // The range check keeps both parts within 0 to 99, which fits eight bits: 2024 gives 24 here
    // and century 20.
    now.year = static_cast<std::int8_t>(year % 100);
    now.century = static_cast<std::int8_t>(year / 100);
    now.month = static_cast<std::int8_t>(local.tm_mon + 1);
    now.day = static_cast<std::int8_t>(local.tm_mday);
    now.hour = static_cast<std::int8_t>(local.tm_hour);
    now.minute = static_cast<std::int8_t>(local.tm_min);
    now.second = static_cast<std::int8_t>(local.tm_sec);
    now.dayOfWeek = static_cast<std::int8_t>(local.tm_wday);
    return true;
}
