// How an update turns statistics into points, level, streak and achievements.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "points/points.hpp"
#include "support/time_zone_env.hpp"

namespace {

using points_test::kNewYork;
using points_test::kTokyo;
using points_test::kUtc;
using points_test::ScopedEnv;
using points_test::TempHome;
using points_test::utc;
using wexly::stats::Achievement;
using wexly::stats::DailyActivity;
using wexly::stats::LongestSession;
using wexly::stats::ModelUsage;
using wexly::stats::PointsEngine;
using wexly::stats::PointsState;
using wexly::stats::StatsCache;

// The largest counter value, used to check that additions and the streak step stop at it instead
// of wrapping round to small numbers.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Builds one daily row for `date`, with the given tool calls as its last field; the tool-calls
// test sums two such rows, 5 and 4, into countedToolCalls = 9.
DailyActivity day(const char* date, std::uint64_t tool_calls = 0) { return DailyActivity{date, 1, 1, tool_calls}; }

// Only the second field is set, so each model adds output tokens and nothing else to the record.
ModelUsage output(std::uint64_t tokens) { return ModelUsage{0, tokens, 0, 0}; }

// Builds a statistics record from totals and daily rows; the output tokens go under one model,
// "model-a", and only when positive, so a zero leaves modelUsage empty.
StatsCache record(std::uint64_t messages, std::uint64_t sessions, std::vector<DailyActivity> days,
                  std::uint64_t output_tokens = 0) {
  StatsCache s;
  s.version = 1;
  s.totalMessages = messages;
  s.totalSessions = sessions;
  s.dailyActivity = std::move(days);
  if (output_tokens > 0) s.modelUsage["model-a"] = output(output_tokens);
  return s;
}

// A state whose baselines already match `stats`, so an update awards no
// activity points and only the streak and level move.
PointsState caught_up(const StatsCache& stats) {
  PointsEngine engine{PointsState{}};
  // The year-2000 date matches none of the rows these tests use, so this pass sets the counted
  // baselines from `stats` and earns no streak; whatever it awarded is wiped just below.
  engine.update_from_stats(stats, utc(2000, 1, 1));
  PointsState s = engine.state();
  s.totalPoints = 0;
  s.level = 0;
  s.currentStreak = 0;
  s.lastActiveDate.reset();
  s.achievements.clear();
  return s;
}

// Keeps the unlock order, so comparing these lists also checks the catalogue order.
std::vector<std::string> ids(const std::vector<Achievement>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a.id);
  return out;
}

// Every test writes state.json below its own HOME, in a fixed zone.
class PointsUpdate : public TempHome {
 protected:
  // Tests that need another zone declare a second ScopedEnv inside their own body.
  ScopedEnv tz_{"TZ", kUtc};
};

// ---- activity points ----

TEST_F(PointsUpdate, FirstUpdateCountsTheWholeHistoryAsNew) {
  StatsCache stats = record(10, 2, {day("2025-03-07")});
  // Output tokens are summed over models before the whole thousands are taken.
  stats.modelUsage["model-a"] = output(1600);
  stats.modelUsage["model-b"] = output(900);

  PointsEngine engine{PointsState{}};
  auto unlocked = engine.update_from_stats(stats, utc(2025, 3, 8, 12));
  const PointsState& s = engine.state();
  // Tokens: 1600 + 900 = 2500 makes 2 whole thousands, so 10 points. The level is 1 because 100
  // points is exactly 100 * 1 * 1.
  EXPECT_EQ(s.totalPoints, 100u);  // 2*10 + 10*2 + 0 + 50*1 + 5*2
  EXPECT_EQ(s.level, 1u);
  // No streak: the only row is 2025-03-07 and today is 2025-03-08, so there is no row for today.
  EXPECT_EQ(s.currentStreak, 0u);
  EXPECT_FALSE(s.lastActiveDate.has_value());
  EXPECT_EQ(s.countedMessages, 10u);
  EXPECT_EQ(s.countedSessions, 2u);
  EXPECT_EQ(s.countedToolCalls, 0u);
  // The baseline keeps the exact 2500. The leftover 500 is not carried forward, because later
  // updates take whole thousands of each new increase on its own.
  EXPECT_EQ(s.countedOutputTokens, 2500u);
  EXPECT_EQ(s.countedDays, 1u);
  // The unlock time is the update's `now`, written as ISO text with the zone offset.
  ASSERT_EQ(ids(unlocked), std::vector<std::string>{"first_steps"});
  EXPECT_EQ(unlocked[0], (Achievement{"first_steps", "First Steps", "Send your first message",
                                      "2025-03-08T12:00:00+00:00"}));
}

TEST_F(PointsUpdate, FirstUpdateOnAnActiveLocalTodayAddsTheStreakBonus) {
  StatsCache stats = record(10, 2, {day("2025-03-08")}, 2500);
  PointsEngine engine{PointsState{}};
  engine.update_from_stats(stats, utc(2025, 3, 8, 12));
  // The 100 activity points of the test above, plus a bonus of 10 for a streak of 1, because this
  // record has a row for today.
  EXPECT_EQ(engine.state().totalPoints, 110u);
  EXPECT_EQ(engine.state().level, 1u);
  EXPECT_EQ(engine.state().currentStreak, 1u);
  EXPECT_EQ(engine.state().lastActiveDate, "2025-03-08");

  // Later updates of the same local day with no new activity add nothing.
  engine.update_from_stats(stats, utc(2025, 3, 8, 12, 0, 30));
  engine.update_from_stats(stats, utc(2025, 3, 8, 18));
  EXPECT_EQ(engine.state().totalPoints, 110u);
  EXPECT_EQ(engine.state().currentStreak, 1u);
}

TEST_F(PointsUpdate, EachKindOfNewActivityHasItsWeight) {
  StatsCache before = record(10, 2, {day("2025-03-01", 5)}, 4000);
  StatsCache after = record(13, 3, {day("2025-03-01", 5), day("2025-03-02", 4)}, 6999);
  PointsEngine engine{caught_up(before)};
  engine.update_from_stats(after, utc(2025, 3, 8, 12));
  // Increases: 3 messages, 1 session, 4 tool calls (9 - 5), 1 new day, and 6999 - 4000 = 2999
  // tokens, which makes 2 thousands. That gives 6 + 10 + 12 + 50 + 10 = 88. There is no row for
  // 2025-03-08, so no streak bonus.
  EXPECT_EQ(engine.state().totalPoints, 2u * 3 + 10u * 1 + 3u * 4 + 50u * 1 + 5u * 2);
  EXPECT_EQ(engine.state().countedToolCalls, 9u);
  EXPECT_EQ(engine.state().countedOutputTokens, 6999u);
}

TEST_F(PointsUpdate, OutputTokensCountOnlyInWholeThousandsOfEachIncrease) {
  PointsEngine engine{PointsState{}};
  engine.update_from_stats(record(0, 0, {}, 999), utc(2025, 3, 8, 12));
  EXPECT_EQ(engine.state().totalPoints, 0u);
  engine.update_from_stats(record(0, 0, {}, 1998), utc(2025, 3, 8, 12));
  // The increase 1998 - 999 = 999 is under a thousand, so it earns nothing, the same as the first
  // 999 did.
  EXPECT_EQ(engine.state().totalPoints, 0u);  // the first 999 never count
  engine.update_from_stats(record(0, 0, {}, 3000), utc(2025, 3, 8, 12));
  // 3000 - 1998 = 1002 is one whole thousand, so 5 points.
  EXPECT_EQ(engine.state().totalPoints, 5u);
}

TEST_F(PointsUpdate, ShrinkingRecordTakesNothingAwayAndRegrowthCountsAgain) {
  PointsEngine engine{PointsState{}};
  engine.update_from_stats(record(10, 0, {}), utc(2025, 3, 8, 12));
  EXPECT_EQ(engine.state().totalPoints, 20u);
  // When the record drops to 4, the baseline follows it down, but the 20 points already earned
  // stay.
  engine.update_from_stats(record(4, 0, {}), utc(2025, 3, 8, 12));
  EXPECT_EQ(engine.state().totalPoints, 20u);
  EXPECT_EQ(engine.state().countedMessages, 4u);
  engine.update_from_stats(record(10, 0, {}), utc(2025, 3, 8, 12));
  // From the lowered baseline, 10 - 4 = 6 messages count again: 6 * 2 = 12, for 32 in all.
  EXPECT_EQ(engine.state().totalPoints, 32u);
}

TEST_F(PointsUpdate, HugeCountersSaturateInsteadOfWrapping) {
  PointsState start;
  start.totalPoints = kMax - 5;
  start.currentStreak = kMax;
  start.lastActiveDate = "2025-03-07";
  PointsEngine engine{start};
  // 20 message points, 50 for the new day and a streak bonus would each pass kMax. The streak
  // would become kMax + 1 because 2025-03-07 is yesterday.
  engine.update_from_stats(record(10, 0, {day("2025-03-08")}), utc(2025, 3, 8, 12));
  EXPECT_EQ(engine.state().totalPoints, kMax);
  EXPECT_EQ(engine.state().currentStreak, kMax);
  // floor(sqrt(kMax / 100)), which is the level of a saturated total.
  EXPECT_EQ(engine.state().level, 429496729u);
}

// ---- level ----

TEST_F(PointsUpdate, LevelIsTheSquareRootOfHundredths) {
  struct Case {
    std::uint64_t points;
    std::uint64_t level;
  };
  // The level is the largest n with 100 * n * n <= points. For example, 899 stays at 2 because
  // level 3 needs 900, and 9999 gives 9.
  for (Case c : {Case{0, 0}, Case{99, 0}, Case{100, 1}, Case{399, 1}, Case{400, 2}, Case{899, 2}, Case{900, 3},
                 Case{9999, 9}, Case{10000, 10}}) {
    PointsState start;
    start.totalPoints = c.points;
    start.level = 77;  // recomputed by the update
    PointsEngine engine{start};
    // An empty record adds nothing, so only the level is recomputed, from the points already
    // there.
    engine.update_from_stats(StatsCache{}, utc(2025, 3, 8, 12));
    EXPECT_EQ(engine.state().level, c.level) << c.points;
  }
}

// ---- streak ----

struct StreakCase {
  const char* label;
  std::optional<std::string> last_active;
  std::uint64_t streak;
  bool row_for_today;
  std::uint64_t new_streak;
  std::optional<std::string> new_last_active;
  std::uint64_t bonus;
};

TEST_F(PointsUpdate, StreakCases) {
  // Now is 2025-03-08 12:00 UTC; the zone is UTC.
  const std::vector<StreakCase> cases = {
      {"first active day", std::nullopt, 0, true, 1, "2025-03-08", 10},
      {"active yesterday", "2025-03-07", 4, true, 5, "2025-03-08", 50},
      {"active earlier today", "2025-03-08", 4, true, 4, "2025-03-08", 0},
      {"two days ago", "2025-03-06", 4, true, 1, "2025-03-08", 10},
      {"a later date", "2025-03-09", 4, true, 1, "2025-03-08", 10},
      {"no row for today, weeks old", "2025-02-01", 4, false, 4, "2025-02-01", 0},
      {"no row for today, never active", std::nullopt, 0, false, 0, std::nullopt, 0},
  };
  // With a row for today, the streak goes up by 1 only when the last date is yesterday. It stays
  // the same when the last date is today, and restarts at 1 from any other date, later dates
  // included. Without such a row nothing changes, even weeks later. Each bonus is 10 times the new
  // streak.
  for (const auto& c : cases) {
    std::vector<DailyActivity> days = {day("2025-03-01")};
    if (c.row_for_today) days.push_back(day("2025-03-08"));
    StatsCache stats = record(0, 0, days);
    // Starting caught up means no activity points, so 1000 plus the bonus isolates the streak's
    // own award.
    PointsState start = caught_up(stats);
    start.totalPoints = 1000;
    start.currentStreak = c.streak;
    start.lastActiveDate = c.last_active;
    PointsEngine engine{start};
    engine.update_from_stats(stats, utc(2025, 3, 8, 12));
    EXPECT_EQ(engine.state().currentStreak, c.new_streak) << c.label;
    EXPECT_EQ(engine.state().lastActiveDate, c.new_last_active) << c.label;
    EXPECT_EQ(engine.state().totalPoints, 1000 + c.bonus) << c.label;
  }
}

// The statistics' rows are UTC days and today is a local date; they are
// compared as text.
TEST_F(PointsUpdate, BehindUtcTodayIsStillTheEarlierDate) {
  ScopedEnv tz("TZ", kNewYork);
  auto evening = utc(2025, 3, 8, 2);  // 2025-03-07 21:00 local

  // At 21:00 local on 2025-03-07 the UTC row "2025-03-08" is not today's date, so there is no
  // activity and no last date is set.
  PointsEngine utc_row{caught_up(record(0, 0, {day("2025-03-08")}))};
  utc_row.update_from_stats(record(0, 0, {day("2025-03-08")}), evening);
  EXPECT_FALSE(utc_row.state().lastActiveDate.has_value());

  PointsEngine local_row{caught_up(record(0, 0, {day("2025-03-07")}))};
  local_row.update_from_stats(record(0, 0, {day("2025-03-07")}), evening);
  EXPECT_EQ(local_row.state().lastActiveDate, "2025-03-07");
  EXPECT_EQ(local_row.state().currentStreak, 1u);
}

TEST_F(PointsUpdate, AheadOfUtcJustAfterMidnightNothingMovesUntilARowForTheNewDate) {
  ScopedEnv tz("TZ", kTokyo);
  auto after_midnight = utc(2025, 3, 7, 15, 30);  // 2025-03-08 00:30 local
  StatsCache stats = record(0, 0, {day("2025-03-07")});
  // The local date is 2025-03-08, but the only row is 2025-03-07, so the first update changes
  // neither the streak nor the points.
  PointsState start = caught_up(stats);
  start.currentStreak = 3;
  start.lastActiveDate = "2025-03-07";
  PointsEngine engine{start};

  engine.update_from_stats(stats, after_midnight);
  EXPECT_EQ(engine.state().currentStreak, 3u);
  EXPECT_EQ(engine.state().lastActiveDate, "2025-03-07");
  EXPECT_EQ(engine.state().totalPoints, 0u);

  StatsCache next = record(0, 0, {day("2025-03-07"), day("2025-03-08")});
  engine.update_from_stats(next, utc(2025, 3, 8, 1));  // 10:00 local, a row for the new date
  EXPECT_EQ(engine.state().currentStreak, 4u);
  EXPECT_EQ(engine.state().lastActiveDate, "2025-03-08");
  // The new row adds 50 as a day. Because 2025-03-07 is yesterday, the streak rises to 4, which
  // gives a bonus of 4 * 10 = 40.
  EXPECT_EQ(engine.state().totalPoints, 50u + 40u);  // the new day and the streak bonus
}

// Yesterday is the calendar day before today, also on the 25-hour and
// 23-hour days of a clock change (24 hours earlier would be the same day, or
// two days back).
TEST_F(PointsUpdate, ClockChangesNeitherRepeatNorBreakTheStreak) {
  ScopedEnv tz("TZ", kNewYork);
  struct Case {
    const char* label;
    std::chrono::system_clock::time_point now;
    const char* today;
    const char* last_active;
    std::uint64_t new_streak;
    std::uint64_t bonus;
  };
  const std::vector<Case> cases = {
      // 2025-11-02 has 25 hours; 23:30 local minus 24 h is still 2025-11-02.
      {"late on the long day, already active", utc(2025, 11, 3, 4, 30), "2025-11-02", "2025-11-02", 3, 0},
      {"late on the long day, active the day before", utc(2025, 11, 3, 4, 30), "2025-11-02", "2025-11-01", 4, 40},
      // 2025-03-09 has 23 hours; 00:30 on the next day minus 24 h is 2025-03-08.
      {"just after the short day", utc(2025, 3, 10, 4, 30), "2025-03-10", "2025-03-09", 4, 40},
  };
  for (const auto& c : cases) {
    StatsCache stats = record(0, 0, {day(c.today)});
    // Caught up with zero points, so the total after the update is exactly the streak bonus.
    PointsState start = caught_up(stats);
    start.currentStreak = 3;
    start.lastActiveDate = c.last_active;
    PointsEngine engine{start};
    engine.update_from_stats(stats, c.now);
    EXPECT_EQ(engine.state().currentStreak, c.new_streak) << c.label;
    EXPECT_EQ(engine.state().lastActiveDate, c.today) << c.label;
    EXPECT_EQ(engine.state().totalPoints, c.bonus) << c.label;
  }
}

// ---- achievements ----

// A record that meets every condition but the streak's.
StatsCache everything_unlocked() {
  // The tool calls total 600 + 400 = 1000. The lower-threshold test has 599 + 400 = 999 and does
  // not unlock anything for them.
  std::vector<DailyActivity> days = {day("2025-03-07", 600), day("2025-03-08", 400)};
  StatsCache s = record(1000, 100, days, 1'000'000);
  // A night hour (2) with a nonzero count; the night-owl test shows that hours 0 to 3 count.
  s.hourCounts["2025-03-07:2"] = 1;
  // The last field is 100. The lower-threshold test has 99 there and no marathon unlock.
  s.longestSession = LongestSession{"s1", 3600, 100};
  return s;
}

// The last active day is yesterday, so an update with a row for today brings the streak to 7.
PointsState six_day_streak() {
  PointsState s;
  s.currentStreak = 6;
  s.lastActiveDate = "2025-03-07";
  return s;
}

TEST_F(PointsUpdate, AllEightUnlockInCatalogueOrderWithOneUnlockTime) {
  ScopedEnv tz("TZ", kTokyo);
  PointsEngine engine{six_day_streak()};
  // 03:00:00.5 UTC is 12:00:00.500 in Tokyo. The fraction is written as milliseconds, and every
  // unlock in one update gets this same time.
  auto unlocked = engine.update_from_stats(everything_unlocked(), utc(2025, 3, 8, 3, 0, 0, 500'000'000));
  EXPECT_EQ(ids(unlocked), (std::vector<std::string>{"first_steps", "thousand_club", "token_millionaire", "night_owl",
                                                     "marathon_coder", "tool_master", "streak_lord", "centurion"}));
  for (const auto& a : unlocked) EXPECT_EQ(a.unlockedAt, "2025-03-08T12:00:00.500+09:00") << a.id;
  EXPECT_EQ(unlocked[6], (Achievement{"streak_lord", "Streak Lord", "Maintain a 7-day streak",
                                      "2025-03-08T12:00:00.500+09:00"}));
  // The state started with no achievements, so its list is exactly the one returned.
  EXPECT_EQ(engine.state().achievements, unlocked);
  EXPECT_EQ(engine.state().currentStreak, 7u);

  // Nothing is unlocked twice.
  EXPECT_TRUE(engine.update_from_stats(everything_unlocked(), utc(2025, 3, 8, 4)).empty());
  EXPECT_EQ(engine.state().achievements, unlocked);
}

TEST_F(PointsUpdate, JustBelowEveryThresholdOnlyFirstStepsUnlocks) {
  // Each value is one short of the record above: 999 messages, 99 sessions, 999 tool calls and
  // 999,999 tokens. The only night hour has a count of 0, and the streak reaches only 6.
  // first_steps still unlocks because there are messages.
  StatsCache s = record(999, 99, {day("2025-03-07", 599), day("2025-03-08", 400)}, 999'999);
  s.hourCounts["2025-03-07:4"] = 7;
  s.hourCounts["2025-03-07:2"] = 0;
  s.longestSession = LongestSession{"s1", 3600, 99};
  PointsState start;
  start.currentStreak = 5;
  start.lastActiveDate = "2025-03-07";
  PointsEngine engine{start};
  EXPECT_EQ(ids(engine.update_from_stats(s, utc(2025, 3, 8, 12))), std::vector<std::string>{"first_steps"});
  EXPECT_EQ(engine.state().currentStreak, 6u);
}

TEST_F(PointsUpdate, MarathonNeedsALongestSession) {
  StatsCache s = everything_unlocked();
  // Without a longest session, marathon_coder alone drops out and the rest keep their order.
  s.longestSession.reset();
  PointsEngine engine{six_day_streak()};
  auto unlocked = ids(engine.update_from_stats(s, utc(2025, 3, 8, 12)));
  EXPECT_EQ(unlocked, (std::vector<std::string>{"first_steps", "thousand_club", "token_millionaire", "night_owl",
                                                "tool_master", "streak_lord", "centurion"}));
}

TEST_F(PointsUpdate, StoredAchievementsStayAsTheyAreAndOnlyNewOnesAreReturned) {
  PointsState start;
  start.achievements = {Achievement{"night_owl", "Night Owl", "Code between midnight and 4am", "2024-01-01T00:00:00+00:00"},
                        Achievement{"first_steps", "Old Name", "old", "2024-01-02T00:00:00+00:00"}};
  // 1000 messages with no sessions, no rows and no tokens unlock thousand_club. night_owl and
  // first_steps also qualify, but they are already stored.
  StatsCache s = record(1000, 0, {});
  s.hourCounts["2025-03-07:1"] = 3;
  PointsEngine engine{start};
  auto unlocked = engine.update_from_stats(s, utc(2025, 3, 8, 12));
  ASSERT_EQ(ids(unlocked), std::vector<std::string>{"thousand_club"});
  // Stored entries keep their old names and times, even when these differ from the catalogue, and
  // the new one is appended at the end.
  ASSERT_EQ(engine.state().achievements.size(), 3u);
  EXPECT_EQ(engine.state().achievements[0], start.achievements[0]);
  EXPECT_EQ(engine.state().achievements[1], start.achievements[1]);
  EXPECT_EQ(engine.state().achievements[2], unlocked[0]);
}

TEST_F(PointsUpdate, NightOwlReadsTheHourAfterTheLastColon) {
  struct Case {
    const char* key;
    std::uint64_t count;
    bool unlocks;
  };
  // The hour is the text after the last colon, or the whole key when there is no colon. It must be
  // all digits, with one leading '+' allowed and leading zeros allowed. It must be 0 to 3 and the
  // count nonzero. Signs with no digits, '-', spaces and other letters fail. Values of 2^32 and
  // above do not wrap round to 0 or 3.
  const std::vector<Case> cases = {
      {"2025-03-07:0", 1, true},        {"2025-03-07:3", 1, true},
      {"2025-03-07:4", 1, false},       {"2025-03-07:2", 0, false},
      {"2025-03-07:23", 9, false},      {"3", 1, true},
      {"x:+2", 1, true},                {"x:03", 1, true},
      {"x:00000000000000000001", 1, true}, {"x:", 1, false},
      {"x:+", 1, false},                {"x:-1", 1, false},
      {"x:-0", 1, false},               {"x:4294967296", 1, false},
      {"x:4294967299", 1, false},       {"a:1:b", 1, false},
      {"a:b:1", 1, true},               {"x: 1", 1, false},
      {"x:1 ", 1, false},               {"x:1a", 1, false},
  };
  for (const auto& c : cases) {
    StatsCache s;
    s.hourCounts[c.key] = c.count;
    PointsEngine engine{PointsState{}};
    auto unlocked = ids(engine.update_from_stats(s, utc(2025, 3, 8, 12)));
    EXPECT_EQ(unlocked == std::vector<std::string>{"night_owl"}, c.unlocks) << c.key;
  }
}

}  // namespace
