/*
 * Turns a system-clock moment into local calendar fields with localtime_r, then into a
 * year_month_day or an RFC 3339 text. local_day and local_rfc3339 both go through local_fields, so
 * they share the same whole-second split and the same UTC fallback.
 */
#include "util/local_time.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "util/time.hpp"

namespace wexly::util {
namespace {

using std::chrono::duration_cast;
using std::chrono::floor;
using std::chrono::nanoseconds;
using std::chrono::seconds;

struct LocalFields {
  std::tm tm{};
  unsigned nanos = 0;  // 0 to 999,999,999 past the whole second
};

// floor, not a cast, keeps nanos in range before the epoch: a moment 0.25 s before it gives whole
// = -1 s and nanos = 750,000,000.
LocalFields local_fields(SystemTime moment) {
  auto whole = floor<seconds>(moment);
  LocalFields out;
  out.nanos = static_cast<unsigned>(duration_cast<nanoseconds>(moment - whole).count());
  std::time_t t = static_cast<std::time_t>(whole.time_since_epoch().count());
  if (localtime_r(&t, &out.tm) == nullptr) {
    // Only for moments far outside any calendar the program meets; fall back
    // to UTC so the result is still a well-formed time.
    gmtime_r(&t, &out.tm);
    // Zeroing the offset makes local_rfc3339 print +00:00 for this fallback.
    out.tm.tm_gmtoff = 0;
  }
  return out;
}

// tm counts years from 1900 and months from 0, hence the two corrections.
std::chrono::year_month_day to_day(const std::tm& tm) {
  return std::chrono::year_month_day{std::chrono::year{tm.tm_year + 1900},
                                     std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)},
                                     std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
}

}  // namespace

std::chrono::year_month_day local_day(SystemTime moment) { return to_day(local_fields(moment).tm); }

std::string format_day(std::chrono::year_month_day day) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return text;
}

// Counting in sys_days carries month and year boundaries: 2024-03-01 gives 2024-02-29.
std::chrono::year_month_day previous_day(std::chrono::year_month_day day) {
  return std::chrono::year_month_day{std::chrono::sys_days{day} - std::chrono::days{1}};
}

std::string local_rfc3339(SystemTime moment) {
  LocalFields local = local_fields(moment);
  const std::tm& tm = local.tm;

  std::string fraction = rfc3339_fraction(local.nanos);

  // A tm_gmtoff of -12600 gives -210 minutes, sign '-' and magnitude 210, printed as -03:30.
  long offset_minutes = tm.tm_gmtoff / 60;
  char sign = offset_minutes < 0 ? '-' : '+';
  long magnitude = std::labs(offset_minutes);

  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%s%c%02ld:%02ld", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, fraction.c_str(), sign, magnitude / 60, magnitude % 60);
  return text;
}

}  // namespace wexly::util
