/*
 * Tests get_points: it answers a copy equal to the engine's state, and a poisoned handle answers
 * the same error text on each call.
 */
#include <gtest/gtest.h>

#include "stats/commands.hpp"
#include "support/time_zone_env.hpp"

namespace {

using wexly::stats::get_points;
using wexly::stats::PointsEngine;
using wexly::stats::PointsHandle;
using wexly::stats::PointsState;
using wexly::stats::StatsCache;

using GetPoints = points_test::TempHome;

TEST_F(GetPoints, AnswersACopyOfTheCurrentState) {
  PointsHandle handle{PointsEngine{PointsState{}}};
  {
    // The lock is released at the block's end, before get_points takes it; three messages give 6
    // points.
    auto engine = handle.lock();
    StatsCache stats;
    stats.totalMessages = 3;
    engine->update_from_stats(stats, points_test::utc(2025, 3, 8, 12));
  }
  auto answer = get_points(handle);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->totalPoints, 6u);
  EXPECT_EQ(*answer, handle.lock()->state());
  EXPECT_EQ(wexly::stats::compact(wexly::stats::to_json(*answer)).rfind(R"({"totalPoints":6,"level":0,)", 0), 0u);
}

TEST_F(GetPoints, PoisonedLockAnswersTheErrorTextEveryTime) {
  PointsHandle handle{PointsEngine{PointsState{}}};
  handle.poison();
  // A failed read leaves the poisoning in place, so the second call fails the same way.
  for (int i = 0; i < 2; ++i) {
    auto answer = get_points(handle);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "poisoned lock: another task failed inside");
  }
}

}  // namespace
