/*
 * Converts between RFC 3339 timestamps, UTC instants held as seconds since 1970-01-01 plus
 * nanoseconds, and proleptic Gregorian day numbers. parse_rfc3339 checks each fixed field, folds a
 * leap second into the last nanosecond of its minute, and subtracts the zone offset. day_number,
 * hour_of_day and now_utc divide with floor_div, so instants before 1970 fall in the right day.
 * day_text writes a day number as a date, and day_text_less orders days the way those texts sort.
 */
#include "util/time.hpp"

#include <chrono>
#include <cstdio>

namespace wexly::util {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// days_from_civil).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the previous year and
  // February's leap day ends the shifted year.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Example: 1970-01-01 gives y 1969, era 4, yoe 369, doy 306 and doe 135,080, and 584,388 +
  // 135,080 − 719,468 = 0.
  return era * 146'097 + static_cast<std::int64_t>(doe) - 719'468;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The inverse of days_from_civil: splits the March-based day count into 400-year eras, recovers
// the year of era, the day of year and the month, then adds one to the year for January and
// February.
constexpr CivilDate civil_from_days(std::int64_t z) {
  z += 719'468;
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const auto doe = static_cast<unsigned>(z - era * 146'097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// The days from 0000-01-01 to 9999-12-31, where day_text writes four unsigned digits.
constexpr std::int64_t kFirstPlainDay = days_from_civil(0, 1, 1);
constexpr std::int64_t kLastPlainDay = days_from_civil(9999, 12, 31);

constexpr bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr unsigned days_in_month(std::int64_t y, unsigned m) {
  constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads `count` digits at `pos`; false when any is not a digit.
inline bool read_digits(std::string_view text, std::size_t pos, std::size_t count, unsigned& out) {
  unsigned value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[pos + i];
    if (!is_digit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  out = value;
  return true;
}

// Rounds toward minus infinity: floor_div(-1, 86,400) is -1, where plain division gives 0.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Pads with zeros to width digits; a wider value is written in full.
void append_padded(std::string& out, std::uint64_t value, std::size_t width) {
  char digits[24];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (std::size_t i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(digits[--n]);
}

}  // namespace

std::optional<UtcInstant> parse_rfc3339(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)
  if (text.size() < 20) return std::nullopt;
  unsigned year, month, day, hour, minute, second;
  if (!read_digits(text, 0, 4, year) || text[4] != '-' || !read_digits(text, 5, 2, month) || text[7] != '-' ||
      !read_digits(text, 8, 2, day))
    return std::nullopt;
  char sep = text[10];
  if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
  if (!read_digits(text, 11, 2, hour) || text[13] != ':' || !read_digits(text, 14, 2, minute) || text[16] != ':' ||
      !read_digits(text, 17, 2, second))
    return std::nullopt;
  // The month is range-checked before days_in_month indexes its table with it.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;

  std::size_t pos = 19;
  std::uint32_t nanos = 0;
  if (text[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    std::uint32_t scale = 100'000'000;
    // Digits past the ninth are consumed but add nothing once scale reaches 0: .1234567891 gives
    // 123,456,789.
    while (pos < text.size() && is_digit(text[pos])) {
      nanos += static_cast<std::uint32_t>(text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  if (pos >= text.size()) return std::nullopt;

  std::int64_t offset = 0;
  char zone = text[pos];
  if (zone == 'Z' || zone == 'z') {
    if (pos + 1 != text.size()) return std::nullopt;
  } else if (zone == '+' || zone == '-') {
    unsigned off_hour, off_minute;
    if (text.size() != pos + 6 || !read_digits(text, pos + 1, 2, off_hour) || text[pos + 3] != ':' ||
        !read_digits(text, pos + 4, 2, off_minute))
      return std::nullopt;
    if (off_hour > 23 || off_minute > 59) return std::nullopt;
    offset = (zone == '+' ? 1 : -1) * static_cast<std::int64_t>(off_hour * 3600 + off_minute * 60);
  } else {
    return std::nullopt;
  }

  // A leap second stays within its minute, as the last instant before the
  // next one, so it keeps its day and hour.
  if (second == 60) {
    second = 59;
    nanos = 999'999'999;
  }
  std::int64_t seconds = days_from_civil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  // Local time minus its offset is UTC: 10:00+02:00 becomes 08:00Z.
  return UtcInstant{seconds - offset, nanos};
}

std::int64_t day_number(UtcInstant t) { return floor_div(t.seconds, kSecondsPerDay); }

unsigned hour_of_day(UtcInstant t) {
  // Never negative, because day_number floors: an instant of -1 s is on day -1, at hour 23.
  return static_cast<unsigned>((t.seconds - day_number(t) * kSecondsPerDay) / 3600);
}

std::string day_text(std::int64_t day) {
  CivilDate date = civil_from_days(day);
  std::string out;
  out.reserve(12);
  if (date.year < 0) {
    out.push_back('-');
    append_padded(out, static_cast<std::uint64_t>(-date.year), 4);
  } else {
    if (date.year > 9999) out.push_back('+');
    append_padded(out, static_cast<std::uint64_t>(date.year), 4);
  }
  out.push_back('-');
  append_padded(out, date.month, 2);
  out.push_back('-');
  append_padded(out, date.day, 2);
  return out;
}

bool day_text_less(std::int64_t a, std::int64_t b) {
  // In the plain range, text order equals numeric order. Outside it the signs change the order,
  // because '+' sorts before '-' and both sort before digits, so +10000-01-01 sorts before
  // -0001-01-01.
  bool plain = a >= kFirstPlainDay && a <= kLastPlainDay && b >= kFirstPlainDay && b <= kLastPlainDay;
  if (plain) return a < b;
  return day_text(a) < day_text(b);
}

std::uint64_t whole_seconds_between(UtcInstant earlier, UtcInstant later) {
  if (later <= earlier) return 0;
  std::int64_t seconds = later.seconds - earlier.seconds;
  // Borrows a second when the later nanoseconds are smaller: 5.9 s to 7.1 s gives 1.
  if (later.nanos < earlier.nanos) --seconds;
  return static_cast<std::uint64_t>(seconds);
}

UtcInstant now_utc() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // Floored so that before 1970 the nanoseconds still lie between 0 and 999,999,999.
  return UtcInstant{floor_div(nanos, 1'000'000'000),
                    static_cast<std::uint32_t>(nanos - floor_div(nanos, 1'000'000'000) * 1'000'000'000)};
}

std::string rfc3339_fraction(std::uint32_t nanos) {
  char text[16] = "";
  if (nanos == 0) return text;
  // Uses 3, 6 or 9 digits, the fewest that hold the value exactly: 500,000,000 gives .500 and
  // 1,000 gives .000001; 0 gives nothing.
  if (nanos % 1'000'000 == 0) {
    std::snprintf(text, sizeof text, ".%03u", static_cast<unsigned>(nanos / 1'000'000));
  } else if (nanos % 1'000 == 0) {
    std::snprintf(text, sizeof text, ".%06u", static_cast<unsigned>(nanos / 1'000));
  } else {
    std::snprintf(text, sizeof text, ".%09u", static_cast<unsigned>(nanos));
  }
  return text;
}

}  // namespace wexly::util
