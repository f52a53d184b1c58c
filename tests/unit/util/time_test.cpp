/*
 * Checks parse_rfc3339 and the helpers that read its UtcInstant: the UTC day text, hour of day,
 * nanoseconds, Unix seconds, the order of day texts, and whole seconds between two instants. The
 * offset is applied before the day is taken, so the day can differ from the one written in the
 * text.
 */
#include "util/time.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using wexly::util::parse_rfc3339;
using wexly::util::UtcInstant;

// An empty day marks a text that must be rejected; hour and nanos then go unused.
struct TimeCase {
  const char* text;
  std::string day;  // empty: the text must not parse
  unsigned hour = 0;
  std::uint32_t nanos = 0;
};

TEST(Rfc3339, ReadsUtcDayHourAndNanoseconds) {
  // "-00:45" means local time is 45 minutes behind UTC, so 23:30 on 31 December is 00:15 UTC on 1
  // January 2026, hour 0. Lower-case t and z and a space in place of T are accepted, and a leap
  // second :60 reads as hour 23 with 999'999'999 nanoseconds on its own day.
  const TimeCase cases[] = {
      {"2025-03-07T13:45:12Z", "2025-03-07", 13, 0},
      {"2025-03-07T13:45:12.123Z", "2025-03-07", 13, 123'000'000},
      {"2025-03-07T13:45:12.123456789Z", "2025-03-07", 13, 123'456'789},
      {"2025-03-07T13:45:12.1234567891234Z", "2025-03-07", 13, 123'456'789},  // past nine digits dropped
      {"2025-03-07T00:00:00Z", "2025-03-07", 0, 0},
      {"2025-03-07T23:59:59.999999999Z", "2025-03-07", 23, 999'999'999},
      {"2025-03-07T01:30:00+02:00", "2025-03-06", 23, 0},  // offsets move the day
      {"2025-03-06T23:30:00-01:00", "2025-03-07", 0, 0},
      {"2025-12-31T23:30:00-00:45", "2026-01-01", 0, 0},
      {"2024-02-29T12:00:00Z", "2024-02-29", 12, 0},
      {"2000-02-29T12:00:00Z", "2000-02-29", 12, 0},
      {"1969-12-31T23:59:59Z", "1969-12-31", 23, 0},
      {"0000-01-01T00:00:00Z", "0000-01-01", 0, 0},
      {"9999-12-31T23:59:59Z", "9999-12-31", 23, 0},
      {"2025-03-07t13:45:12z", "2025-03-07", 13, 0},
      {"2025-03-07 13:45:12Z", "2025-03-07", 13, 0},
      {"2016-12-31T23:59:60Z", "2016-12-31", 23, 999'999'999},  // a leap second keeps its day
      // Not RFC 3339 date-times:
      {"", ""},
      {"2025-03-07", ""},
      {"2025-03-07T13:45:12", ""},      // no offset
      {"2025-03-07T13:45Z", ""},        // no seconds
      {"2025-03-07T13:45:12.Z", ""},    // empty fraction
      {"2025-03-07T13:45:12+0200", ""}, // offset without colon
      {"2025-03-07T13:45:12+02", ""},
      {"2025-03-07T13:45:12Zx", ""},
      {" 2025-03-07T13:45:12Z", ""},
      {"2025-3-07T13:45:12Z", ""},
      {"2025-13-07T13:45:12Z", ""},
      {"2025-00-07T13:45:12Z", ""},
      {"2025-02-29T13:45:12Z", ""},  // not a leap year
      {"1900-02-29T13:45:12Z", ""},
      {"2025-04-31T13:45:12Z", ""},
      {"2025-03-00T13:45:12Z", ""},
      {"2025-03-07T24:00:00Z", ""},
      {"2025-03-07T13:60:12Z", ""},
      {"2025-03-07T13:45:61Z", ""},
      {"2025-03-07T13:45:12+24:00", ""},
      {"2025-03-07T13:45:12+02:60", ""},
      {"2025-03-07X13:45:12Z", ""},
      {"+2025-03-07T13:45:12Z", ""},
      {"2025-03-07T13:45:12\xEF\xBC\xBA", ""},
      {"hello world, not a date", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = parse_rfc3339(c.text);
    if (c.day.empty()) {
      EXPECT_FALSE(t.has_value());
      continue;
    }
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(wexly::util::day_text(*t), c.day);
    EXPECT_EQ(wexly::util::hour_of_day(*t), c.hour);
    EXPECT_EQ(t->nanos, c.nanos);
  }
}

TEST(Rfc3339, GivesTheUnixInstant) {
  EXPECT_EQ(parse_rfc3339("1970-01-01T00:00:00Z"), (UtcInstant{0, 0}));
  EXPECT_EQ(parse_rfc3339("2025-03-07T13:45:12.5Z"), (UtcInstant{1741355112, 500'000'000}));
  EXPECT_EQ(parse_rfc3339("2025-03-07T15:45:12.5+02:00"), parse_rfc3339("2025-03-07T13:45:12.5Z"));
  // Seconds are floored: 0.75 s before the epoch is -1 s plus 250'000'000 ns, so nanos stay
  // positive.
  EXPECT_EQ(parse_rfc3339("1969-12-31T23:59:59.25Z"), (UtcInstant{-1, 250'000'000}));
}

TEST(DayText, WritesYearsOutsideFourDigitsWithASign) {
  auto early = parse_rfc3339("0000-01-01T00:30:00+01:00");
  ASSERT_TRUE(early);
  // +01:00 moves 00:30 in year 0000 back to 23:30 on 31 December of year -1, written -0001; year
  // 10000 needs five digits and a + sign.
  EXPECT_EQ(wexly::util::day_text(*early), "-0001-12-31");
  auto late = parse_rfc3339("9999-12-31T23:30:00-01:00");
  ASSERT_TRUE(late);
  EXPECT_EQ(wexly::util::day_text(*late), "+10000-01-01");
  // Text order, not calendar order, outside the plain years.
  std::int64_t plain = wexly::util::day_number(*parse_rfc3339("2025-01-01T00:00:00Z"));
  // day_text_less compares as the texts sort: '+' and '-' come before every digit in ASCII, so
  // both signed days sort before 2025-01-01.
  EXPECT_TRUE(wexly::util::day_text_less(wexly::util::day_number(*late), plain));
  EXPECT_TRUE(wexly::util::day_text_less(wexly::util::day_number(*early), plain));
  EXPECT_TRUE(wexly::util::day_text_less(plain, plain + 1));
  EXPECT_FALSE(wexly::util::day_text_less(plain, plain));
}

// Only whole elapsed seconds count: 00.900 to 10.100 is 9.2 s and gives 9.
TEST(WholeSeconds, DropsFractionsAcrossSecondBoundaries) {
  struct Case {
    const char* from;
    const char* to;
    std::uint64_t seconds;
  };
  // 0000-01-01 to 9999-12-31T23:59:59 spans 25 Gregorian cycles of 146097 days, 3'652'425 days of
  // 86400 s, less the final second: 315'569'519'999.
  const Case cases[] = {
      {"2025-03-07T10:00:00.000Z", "2025-03-07T10:00:10.900Z", 10},
      {"2025-03-07T10:00:00.900Z", "2025-03-07T10:00:10.100Z", 9},
      {"2025-03-07T10:00:00.5Z", "2025-03-07T10:00:00.9Z", 0},
      {"2025-03-07T10:00:00Z", "2025-03-07T10:00:00Z", 0},
      {"2025-03-07T23:59:59Z", "2025-03-08T00:00:01Z", 2},
      {"0000-01-01T00:00:00Z", "9999-12-31T23:59:59Z", 315'569'519'999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " .. " + c.to);
    EXPECT_EQ(wexly::util::whole_seconds_between(*parse_rfc3339(c.from), *parse_rfc3339(c.to)), c.seconds);
  }
  // From a later instant back to an earlier one the answer is 0, not a wrapped unsigned value.
  EXPECT_EQ(wexly::util::whole_seconds_between(*parse_rfc3339(cases[0].to), *parse_rfc3339(cases[0].from)), 0u);
}

}  // namespace
