// UTC instants read from the logs' RFC 3339 timestamps, and the day and hour
// texts the statistics are keyed by.
//
// The parser sits on the log-reading hot path: it reads the fixed layout
// directly instead of going through a general date library.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wexly::util {

// A moment in UTC: seconds since 1970-01-01T00:00:00Z and the nanoseconds
// within that second (0 to 999,999,999).
struct UtcInstant {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
  auto operator<=>(const UtcInstant&) const = default;
};

// Reads an RFC 3339 date-time with a UTC offset ("Z" or "+hh:mm"/"-hh:mm")
// and converts it to UTC. Fractional seconds of any length are accepted;
// digits past the ninth are dropped. The lower-case "t" and "z" and a space
// between date and time are accepted too. Anything else, an impossible
// date or time, or trailing text gives nullopt.
std::optional<UtcInstant> parse_rfc3339(std::string_view text);

// Days since 1970-01-01 of the instant's UTC calendar date.
std::int64_t day_number(UtcInstant t);

// Whole hours since UTC midnight, 0 to 23.
unsigned hour_of_day(UtcInstant t);

// "%Y-%m-%d" of a day number (years outside 0..9999 carry a sign and at
// least four digits).
std::string day_text(std::int64_t day);
inline std::string day_text(UtcInstant t) { return day_text(day_number(t)); }

// True when day_text(a) sorts before day_text(b) bytewise; the same as a < b
// for every day of the years 0000 to 9999.
bool day_text_less(std::int64_t a, std::int64_t b);

// Whole seconds from `earlier` to `later` (fractions dropped); 0 when
// `later` is not after `earlier`.
std::uint64_t whole_seconds_between(UtcInstant earlier, UtcInstant later);

UtcInstant now_utc();

// The fraction part of an RFC 3339 time `nanos` past the second (0 to
// 999,999,999): nothing for 0, otherwise "." and 3, 6 or 9 digits, the
// fewest that show every non-zero digit.
std::string rfc3339_fraction(std::uint32_t nanos);

}  // namespace wexly::util
