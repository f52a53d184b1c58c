// Fuzzes the RFC 3339 parser against a slow reference built on std::chrono,
// and the day and hour helpers against the same calendar.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "util/time.hpp"

namespace {

using wexly::util::UtcInstant;
namespace chr = std::chrono;

// Reads exactly n ASCII digits starting at at; it returns false at the end of the string or on any
// non-digit, and out may be partly filled by then; for example "0123" read with n = 4 gives 123.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// YYYY-MM-DD(T|t| )HH:MM:SS[.d+](Z|z|+hh:mm|-hh:mm); a leap second is the
// last instant of its minute.
std::optional<UtcInstant> reference(std::string_view s) {
  int y, mo, d, h, mi, sec;
  // The first digits call checks bounds itself; the size of at least 20 covers the 19 fixed
  // characters plus one for the zone, so the later index reads stay inside the string.
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec))
    return std::nullopt;
  const chr::year_month_day date{chr::year(y), chr::month(static_cast<unsigned>(mo)),
                                 chr::day(static_cast<unsigned>(d))};
  // year_month_day::ok refuses impossible days such as February 30; sec 60 is admitted in every
  // minute.
  if (!date.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  std::size_t pos = 19;
  std::uint32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    const std::size_t start = ++pos;
    std::string frac;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') frac += s[pos++];
    // A dot with no digits after it is refused.
    if (pos == start) return std::nullopt;
    // Pads or cuts the fraction to nine digits: ".5" becomes 500000000 ns, and digits after the
    // ninth are dropped.
    frac.resize(9, '0');
    nanos = static_cast<std::uint32_t>(std::stoul(frac));
  }
  // A time with no zone designator is refused.
  if (pos >= s.size()) return std::nullopt;
  std::int64_t offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    // Z or z must be the last character.
    if (pos + 1 != s.size()) return std::nullopt;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    // An offset must be exactly six characters, +hh:mm or -hh:mm, with hh at most 23 and mm at
    // most 59.
    if (s.size() != pos + 6 || !digits(s, pos + 1, 2, oh) || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59)
      return std::nullopt;
    // For example "+05:30" gives 19800 seconds, which is subtracted below to reach UTC.
    offset = (s[pos] == '+' ? 1 : -1) * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  if (sec == 60) {
    sec = 59;
    nanos = 999'999'999;
  }
  // sys_days counts days from the Unix epoch and is negative before it.
  const auto day_seconds = chr::sys_days(date).time_since_epoch().count() * std::int64_t{86'400};
  return UtcInstant{day_seconds + h * 3600 + mi * 60 + sec - offset, nanos};
}

// Years below zero get "-" and years above 9999 get "+", with at least four digits, so year 12345
// begins "+12345-".
std::string expected_day_text(std::int64_t day) {
  const chr::year_month_day date{chr::sys_days(chr::days(day))};
  const int y = static_cast<int>(date.year());
  char text[32];
  std::snprintf(text, sizeof text, "%s%04d-%02u-%02u", y < 0 ? "-" : y > 9999 ? "+" : "", y < 0 ? -y : y,
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto got = wexly::util::parse_rfc3339(text);
  // Both must refuse, or both must give the same instant.
  if (got != reference(text)) std::abort();
  if (!got) return 0;
  if (got->nanos >= 1'000'000'000) std::abort();
  const auto day = wexly::util::day_number(*got);
  const auto hour = wexly::util::hour_of_day(*got);
  const auto midnight = day * 86'400;
  // The day must contain the instant, for negative seconds as well.
  if (got->seconds < midnight || got->seconds >= midnight + 86'400) std::abort();
  if (hour != static_cast<unsigned>((got->seconds - midnight) / 3600)) std::abort();
  if (wexly::util::day_text(day) != expected_day_text(day)) std::abort();
  // The distance from an instant to itself must be zero.
  if (wexly::util::whole_seconds_between(*got, *got) != 0) std::abort();
  return 0;
}
