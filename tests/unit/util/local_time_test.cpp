/*
 * Checks that, for a UTC moment, local_day with format_day and local_rfc3339 agree on the local
 * calendar day and offset under the TZ value each LocalCase row sets, and that previous_day steps
 * back across month, year and leap-day boundaries. Each row runs through one parameterised test,
 * and the zone is set before either call is made.
 */
#include "util/local_time.hpp"

#include <gtest/gtest.h>

#include "support/time_zone_env.hpp"

namespace {

using points_test::kNewYork;
using points_test::kTokyo;
using points_test::kUtc;
using points_test::ScopedEnv;
using points_test::utc;
using wexly::util::format_day;
using wexly::util::local_day;
using wexly::util::local_rfc3339;
using wexly::util::previous_day;

struct LocalCase {
  const char* zone;
  std::chrono::system_clock::time_point moment;
  const char* day;
  const char* rfc3339;
};

class LocalTime : public testing::TestWithParam<LocalCase> {};

TEST_P(LocalTime, DayAndTimeFollowTheZone) {
  const LocalCase& c = GetParam();
  // POSIX TZ strings give the offset west of UTC, so "IST-5:30" puts local time 5:30 ahead (20:00
  // UTC becomes 01:30 the next day) and "NST3:30" puts 02:00 UTC at 22:30 the day before.
  ScopedEnv tz("TZ", c.zone);
  EXPECT_EQ(format_day(local_day(c.moment)), c.day);
  EXPECT_EQ(local_rfc3339(c.moment), c.rfc3339);
}

// Fractions take 3, 6 or 9 digits: 250'000'000 ns fits in ".250", but 120'000 ns needs six,
// ".000120", because three would drop the 12.
INSTANTIATE_TEST_SUITE_P(
    Zones, LocalTime,
    testing::Values(
        // Behind UTC: the local day is still the previous UTC day.
        LocalCase{kNewYork, utc(2025, 3, 7, 2, 0, 0), "2025-03-06", "2025-03-06T21:00:00-05:00"},
        LocalCase{kNewYork, utc(2025, 7, 1, 3, 59, 59), "2025-06-30", "2025-06-30T23:59:59-04:00"},
        // Ahead of UTC: the local day has already begun.
        LocalCase{kTokyo, utc(2025, 3, 7, 15, 30, 0), "2025-03-08", "2025-03-08T00:30:00+09:00"},
        LocalCase{kTokyo, utc(2025, 3, 7, 14, 59, 59), "2025-03-07", "2025-03-07T23:59:59+09:00"},
        // UTC itself is written +00:00, never Z.
        LocalCase{kUtc, utc(2025, 1, 1), "2025-01-01", "2025-01-01T00:00:00+00:00"},
        // Offsets with minutes, on both sides.
        LocalCase{"IST-5:30", utc(2025, 3, 7, 20, 0, 0), "2025-03-08", "2025-03-08T01:30:00+05:30"},
        LocalCase{"NST3:30", utc(2025, 3, 7, 2, 0, 0), "2025-03-06", "2025-03-06T22:30:00-03:30"},
        // Fractions: the fewest of 0, 3, 6 or 9 digits that keep every digit.
        LocalCase{kUtc, utc(2025, 3, 7, 9, 5, 1, 250'000'000), "2025-03-07", "2025-03-07T09:05:01.250+00:00"},
        LocalCase{kUtc, utc(2025, 3, 7, 9, 5, 1, 1'000), "2025-03-07", "2025-03-07T09:05:01.000001+00:00"},
        LocalCase{kUtc, utc(2025, 3, 7, 9, 5, 1, 120'000), "2025-03-07", "2025-03-07T09:05:01.000120+00:00"},
        LocalCase{kUtc, utc(2025, 3, 7, 9, 5, 1, 1), "2025-03-07", "2025-03-07T09:05:01.000000001+00:00"},
        LocalCase{kUtc, utc(2025, 3, 7, 9, 5, 1, 999'999'999), "2025-03-07", "2025-03-07T09:05:01.999999999+00:00"}));

TEST(PreviousDay, CrossesMonthYearAndLeapDay) {
  using namespace std::chrono;
  // 2024 is a leap year, so the day before 1 March is 29 February there but 28 February in 2025.
  EXPECT_EQ(format_day(previous_day(2024y / March / 1d)), "2024-02-29");
  EXPECT_EQ(format_day(previous_day(2025y / March / 1d)), "2025-02-28");
  EXPECT_EQ(format_day(previous_day(2025y / January / 1d)), "2024-12-31");
  EXPECT_EQ(format_day(previous_day(2025y / March / 8d)), "2025-03-07");
}

}  // namespace
