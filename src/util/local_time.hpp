// Local calendar days and local RFC 3339 times, in the process's time zone
// (TZ, else /etc/localtime) as localtime_r sees it.
#pragma once

#include <chrono>
#include <string>

namespace wexly::util {

using SystemTime = std::chrono::system_clock::time_point;

// The local calendar day that contains `moment`.
std::chrono::year_month_day local_day(SystemTime moment);

// "%Y-%m-%d".
std::string format_day(std::chrono::year_month_day day);

// The calendar day before `day` (not "24 hours earlier": a local day can last
// 23 or 25 hours).
std::chrono::year_month_day previous_day(std::chrono::year_month_day day);

// `moment` as local date and time, e.g. "2025-03-07T09:05:01.250+01:00": a
// numeric offset (never "Z") and 0, 3, 6 or 9 fraction digits, the fewest
// that show every non-zero sub-second digit.
std::string local_rfc3339(SystemTime moment);

}  // namespace wexly::util
