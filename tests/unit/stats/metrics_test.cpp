// The metrics engine, the two statistics commands and the JSON form of the
// records they answer.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "log_lines.hpp"
#include "printers.hpp"
#include "stats/commands.hpp"
#include "stats/jsonl_faults.hpp"
#include "stats/metrics.hpp"
#include "temp_home.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace {

using namespace wexly::stats;

// Each command reads through handle_, and refresh takes the same lock to rescan the logs. The
// commands therefore answer only what the last refresh found.
class Metrics : public wexly::test::TempHome {
 protected:
  MetricsHandle handle_{MetricsEngine{}};
  void refresh() { handle_.lock()->refresh(); }
};

// Before any refresh the dashboard is the default record. After a refresh that finds no logs, the
// JSON still carries every key, with zero, empty or null values.
TEST_F(Metrics, BeforeAnyLogTheDashboardIsTheEmptyRecord) {
  auto before = get_dashboard_data(handle_);
  ASSERT_TRUE(before.ok());
  EXPECT_EQ(*before, DashboardData{});
  refresh();
  auto after = get_dashboard_data(handle_);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(compact(to_json(*after)),
            R"({"stats":{"version":0,"lastComputedDate":"","dailyActivity":[],"dailyModelTokens":[],"modelUsage":{},)"
            R"("totalSessions":0,"totalMessages":0,"longestSession":null,"firstSessionDate":null,"hourCounts":{},)"
            R"("totalSpeculationTimeSavedMs":0},"recentSessions":[]})");
}

TEST_F(Metrics, CommandsAnswerWhatTheLastRefreshFound) {
  write_log("p/a.jsonl", wexly::test::user_line("2025-03-07T10:00:00Z", "hi"));
  refresh();
  auto first = get_dashboard_data(handle_);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->stats.totalMessages, 1u);
  ASSERT_EQ(first->recentSessions.size(), 1u);

  // A change shows only after the next refresh, never through a command.
  write_log("p/b.jsonl", wexly::test::user_line("2025-03-07T11:00:00Z", "ho"));
  EXPECT_EQ(*get_dashboard_data(handle_), *first);
  auto sessions = get_recent_sessions(handle_);
  ASSERT_TRUE(sessions.ok());
  EXPECT_EQ(*sessions, first->recentSessions);

  refresh();
  auto second = get_dashboard_data(handle_);
  EXPECT_EQ(second->stats.totalMessages, 2u);
  EXPECT_EQ(get_recent_sessions(handle_)->size(), 2u);
  EXPECT_EQ(*get_recent_sessions(handle_), second->recentSessions);
  // Sessions come newest first: b's 11:00 timestamp is later than a's 10:00, so b leads.
  EXPECT_EQ(second->recentSessions.front().sessionId, "b");
}

TEST_F(Metrics, AtMostFiftyRecentSessions) {
  // 55 files, s00 to s54, none with a timestamp.
  for (int i = 0; i < 55; ++i) write_log(wexly::test::text_of("p/s%02d.jsonl", i), wexly::test::user_line(std::nullopt, "x"));
  refresh();
  // The recent list stops at 50 while totalSessions still counts all 55.
  EXPECT_EQ(get_dashboard_data(handle_)->recentSessions.size(), 50u);
  EXPECT_EQ(get_dashboard_data(handle_)->stats.totalSessions, 55u);
}

// The guard from lock() is still held when the exception leaves the try block. From then on both
// commands answer the error text instead of data, on every call.
TEST_F(Metrics, APoisonedHandleAnswersTheErrorText) {
  refresh();
  try {
    auto engine = handle_.lock();
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
  auto dashboard = get_dashboard_data(handle_);
  ASSERT_FALSE(dashboard.ok());
  EXPECT_EQ(dashboard.error(), "poisoned lock: another task failed inside");
  auto sessions = get_recent_sessions(handle_);
  ASSERT_FALSE(sessions.ok());
  EXPECT_EQ(sessions.error(), "poisoned lock: another task failed inside");
  EXPECT_FALSE(get_dashboard_data(handle_).ok());  // and on every later call
}

// Makes the next rescan run out of memory at one step.
std::atomic<jsonl::FaultStep> failing_step{jsonl::FaultStep::read};
// exchange(false) lets only the first arrival at the step throw, even when several reader threads
// reach it at once.
std::atomic<bool> fail_once{false};
void fail_at_step(jsonl::FaultStep step) {
  if (step == failing_step.load() && fail_once.exchange(false)) throw std::bad_alloc();
}

// The file counter keeps growing across cases, so once a case catches up, totalSessions equals
// every file written so far: 4 after the first case, 8 after the second.
TEST_F(Metrics, RunningOutOfMemoryInARescanKeepsThePreviousDataAndTheLock) {
  struct Case {
    const char* name;
    jsonl::FaultStep step;
  };
  const Case cases[] = {
      {"while reading a changed file", jsonl::FaultStep::read},
      {"while rebuilding the record", jsonl::FaultStep::rebuild},
      {"while listing the recent sessions", jsonl::FaultStep::recent_sessions},
  };
  // The hook stays installed for all three cases and is removed at the end, so other tests never
  // see the throw.
  jsonl::set_fault_hook(fail_at_step);
  int file = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Several files, so they are read on several threads.
    for (int i = 0; i < 4; ++i)
      write_log(wexly::test::text_of("p/s%d.jsonl", file++), wexly::test::user_line("2025-03-07T10:00:00Z", "hi"));
    // Taken before the four new files are scanned, so it holds only the files from earlier cases.
    DashboardData before = *get_dashboard_data(handle_);

    std::vector<std::string> logged;
    std::mutex logged_mutex;
    // The sink keeps only error-level messages. The mutex guards the vector because messages may
    // arrive from reader threads.
    wexly::log::install([&](wexly::log::Level level, std::string_view, std::string_view message) {
      std::lock_guard<std::mutex> hold(logged_mutex);
      if (level == wexly::log::Level::error) logged.emplace_back(message);
    });
    failing_step = c.step;
    fail_once = true;
    refresh();
    // The sink is removed before the checks, so later log calls no longer reach the captured
    // locals.
    wexly::log::install({});
    // fail_once back at false shows the hook really threw at this step.
    EXPECT_FALSE(fail_once.load()) << "the step was reached";
    EXPECT_EQ(logged, std::vector<std::string>{
                          "[jsonl] out of memory while reading the session logs; the previous statistics stay"});
    auto kept = get_dashboard_data(handle_);
    ASSERT_TRUE(kept.ok()) << kept.error();
    EXPECT_EQ(*kept, before);

    // The next refresh, with no file changed since, catches up.
    refresh();
    auto after = get_dashboard_data(handle_);
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after->stats.totalSessions, static_cast<std::uint64_t>(file));
    EXPECT_EQ(after->recentSessions.size(), static_cast<std::size_t>(file));
  }
  jsonl::set_fault_hook(nullptr);
}

// Unset optionals are written as null and fullPath as "". Keys follow the record's fixed field
// order, not alphabetical order.
TEST(RecordJson, KeysInOrderAbsentValuesAsNull) {
  SessionEntry entry;
  entry.sessionId = "s";
  entry.messageCount = 3;
  entry.modified = "2025-03-07T10:00:00Z";
  EXPECT_EQ(compact(to_json(entry)),
            R"({"sessionId":"s","fullPath":"","firstPrompt":null,"summary":null,"messageCount":3,"created":null,)"
            R"("modified":"2025-03-07T10:00:00Z","gitBranch":null,"projectPath":null})");

  StatsCache stats;
  stats.version = 1;
  stats.lastComputedDate = "2025-03-07";
  stats.dailyActivity = {{"2025-03-07", 1, 0, 2}};
  stats.dailyModelTokens = {{"2025-03-07", {{"m", 18446744073709551615ull}}}};
  // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly. Seeing it intact in the
  // output, like the uint64 maximum, shows counts are written as integers.
  stats.modelUsage = {{"m", ModelUsage{9007199254740993ull, 2, 3, 4}}};
  stats.totalSessions = 1;
  stats.totalMessages = 1;
  stats.longestSession = LongestSession{"s", 10, 1};
  stats.firstSessionDate = "2025-03-07";
  stats.hourCounts = {{"2025-03-07:0", 1}};
  EXPECT_EQ(compact(to_json(stats)),
            R"({"version":1,"lastComputedDate":"2025-03-07","dailyActivity":[{"date":"2025-03-07","messageCount":1,)"
            R"("sessionCount":0,"toolCallCount":2}],"dailyModelTokens":[{"date":"2025-03-07","tokensByModel":)"
            R"({"m":18446744073709551615}}],"modelUsage":{"m":{"inputTokens":9007199254740993,"outputTokens":2,)"
            R"("cacheReadInputTokens":3,"cacheCreationInputTokens":4}},"totalSessions":1,"totalMessages":1,)"
            R"("longestSession":{"sessionId":"s","duration":10,"messageCount":1},"firstSessionDate":"2025-03-07",)"
            R"("hourCounts":{"2025-03-07:0":1},"totalSpeculationTimeSavedMs":0})");
}

TEST(RecordJson, LargeMapsAreWrittenWhole) {
  // Years of hourly activity: every key once, with its own count.
  StatsCache stats;
  // 400 days times 12 even hours gives 4800 keys, each with its own count day*24+hour.
  for (int day = 0; day < 400; ++day)
    for (int hour = 0; hour < 24; hour += 2)
      stats.hourCounts[wexly::util::day_text(20'000 + day) + ":" + std::to_string(hour)] =
          static_cast<std::uint64_t>(day * 24 + hour);
  stats.modelUsage = {{"a", ModelUsage{1, 2, 3, 4}}, {"b", ModelUsage{5, 6, 7, 8}}};
  stats.dailyModelTokens = {{"2025-03-07", {{"a", 1}, {"b", 18446744073709551615ull}}}};
  // nlohmann::json keeps object keys sorted, so the re-dumped modelUsage comes out alphabetical
  // whatever order to_json used.
  auto back = nlohmann::json::parse(compact(to_json(stats)));
  ASSERT_EQ(back["hourCounts"].size(), stats.hourCounts.size());
  for (const auto& [key, count] : stats.hourCounts) EXPECT_EQ(back["hourCounts"].at(key), count) << key;
  EXPECT_EQ(back["modelUsage"].dump(),
            R"({"a":{"cacheCreationInputTokens":4,"cacheReadInputTokens":3,"inputTokens":1,"outputTokens":2},)"
            R"("b":{"cacheCreationInputTokens":8,"cacheReadInputTokens":7,"inputTokens":5,"outputTokens":6}})");
  EXPECT_EQ(back["dailyModelTokens"][0]["tokensByModel"].dump(), R"({"a":1,"b":18446744073709551615})");
}

TEST(RecordJson, ModelNamesAreEscaped) {
  StatsCache stats;
  stats.modelUsage = {{"a\"b\\c\x01\n", ModelUsage{}}};
  std::string text = compact(to_json(stats));
  EXPECT_NE(text.find(R"("a\"b\\c\u0001\n":{"inputTokens":0)"), std::string::npos) << text;
  EXPECT_EQ(nlohmann::json::parse(text)["modelUsage"].begin().key(), "a\"b\\c\x01\n");
}

}  // namespace
