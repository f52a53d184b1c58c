// What the statistics record counts, on which UTC day and hour, compared as
// whole records.
#include <gtest/gtest.h>

#include "log_lines.hpp"
#include "stats/jsonl.hpp"
#include "printers.hpp"
#include "temp_home.hpp"
#include "util/time.hpp"

namespace {

using wexly::stats::DailyActivity;
using wexly::stats::DailyModelTokens;
using wexly::stats::JsonlTracker;
using wexly::stats::LongestSession;
using wexly::stats::ModelUsage;
using wexly::stats::StatsCache;
using wexly::test::Answer;
using wexly::test::assistant_line;
using wexly::test::Usage;
using wexly::test::user_line;

// Unset parts default to no model name, no usage and no tool uses; a request id of std::nullopt
// makes an entry without one.
Answer answer(std::optional<std::string> timestamp, std::optional<std::string> request_id, std::string model = "",
              std::optional<Usage> usage = std::nullopt, int tool_uses = 0) {
  Answer a;
  a.timestamp = std::move(timestamp);
  a.request_id = std::move(request_id);
  a.model = std::move(model);
  a.usage = usage;
  a.tool_uses = tool_uses;
  return a;
}

class Rebuild : public wexly::test::TempHome {
 protected:
  StatsCache scan() {
    // A new tracker each time, so every file is read afresh.
    JsonlTracker tracker;
    return tracker.refresh();
  }
  // A rebuilt record with nothing counted yet.
  static StatsCache record() {
    StatsCache stats;
    stats.version = 1;
    // refresh stamps today's UTC day, and version 1 marks a rebuilt record as against the empty
    // StatsCache{}.
    stats.lastComputedDate = wexly::util::day_text(wexly::util::now_utc());
    return stats;
  }
};

TEST_F(Rebuild, UserLinesCountOnTheirUtcDayAndHour) {
  // 01:10 at +01:00 is 00:10 UTC on the 8th, which gives the hour key "2025-03-08:0" (hours are
  // not zero-padded) and a span of 40 minutes from 23:30.
  write_log("p/a.jsonl", user_line("2025-03-07T23:30:00Z", "late") + user_line("2025-03-08T01:10:00+01:00", "early"));
  StatsCache expected = record();
  // Each row is day, messages, sessions, tool calls.
  expected.dailyActivity = {{"2025-03-07", 1, 1, 0}, {"2025-03-08", 1, 1, 0}};
  expected.totalSessions = 1;
  expected.totalMessages = 2;
  expected.longestSession = LongestSession{"a", 40 * 60, 2};
  expected.firstSessionDate = "2025-03-07";
  expected.hourCounts = {{"2025-03-07:23", 1}, {"2025-03-08:0", 1}};
  EXPECT_EQ(scan(), expected);
}

TEST_F(Rebuild, TheLastLineOfARequestCountsWhileEveryLineBringsItsToolCalls) {
  // The fallback day is the first timed user line's day, even when it comes
  // later in the file and is not the earliest.
  write_log("p/a.jsonl", user_line(std::nullopt, "untimed") +
                             assistant_line(answer("2025-03-05T10:00:00Z", "r1", "m", Usage{1, 2, 3, 4}, 1)) +
                             assistant_line(answer(std::nullopt, "r1", "m", std::nullopt, 2)) +
                             user_line("2025-03-09T08:00:00Z", "timed") + user_line("2025-03-01T08:00:00Z", "earlier"));
  StatsCache expected = record();
  // r1's last line has no time, so the request counts in the total but on no day. Its 2 tool calls
  // go to the fallback day 03-09, while the first r1 line's 1 tool call stays on 03-05.
  expected.dailyActivity = {{"2025-03-01", 1, 1, 0}, {"2025-03-05", 0, 0, 1}, {"2025-03-09", 1, 1, 2}};
  expected.totalSessions = 1;
  expected.totalMessages = 4;  // three user lines and one request
  // Times run from 03-01T08 to 03-09T08, eight days, counting the timed assistant line too.
  expected.longestSession = LongestSession{"a", 8 * 86400, 4};
  expected.firstSessionDate = "2025-03-01";
  expected.hourCounts = {{"2025-03-09:8", 1}, {"2025-03-01:8", 1}};
  EXPECT_EQ(scan(), expected);
}

TEST_F(Rebuild, TokensGoToTheEntrysDayOrTheFallbackDay) {
  // Untimed r1 in a.jsonl puts 1+2+3+4 = 10 tokens of m1 on the fallback day 03-03.
  write_log("p/a.jsonl", assistant_line(answer(std::nullopt, "r1", "m1", Usage{1, 2, 3, 4})) +
                             assistant_line(answer("2025-03-02T00:00:00Z", "r2", "m2", Usage{10, 0, 0, 0})) +
                             assistant_line(answer("2025-03-01T00:00:00Z", "r3", "m1", Usage{0, 0, 0, 0})) +
                             user_line("2025-03-03T12:00:00Z", "hi"));
  // Without any timed user line, an untimed entry's tokens stay off the days.
  write_log("p/b.jsonl", assistant_line(answer(std::nullopt, "r1", "m1", Usage{100, 0, 0, 0}, 1)));
  StatsCache expected = record();
  expected.dailyActivity = {{"2025-03-01", 1, 1, 0}, {"2025-03-02", 1, 1, 0}, {"2025-03-03", 1, 1, 0}};
  // r3 with all-zero usage still makes a row for 03-01 with 0 tokens.
  expected.dailyModelTokens = {{"2025-03-01", {{"m1", 0}}}, {"2025-03-02", {{"m2", 10}}}, {"2025-03-03", {{"m1", 10}}}};
  // modelUsage includes b's untimed 100 input tokens, although no day gets them.
  expected.modelUsage = {{"m1", ModelUsage{101, 2, 3, 4}}, {"m2", ModelUsage{10, 0, 0, 0}}};
  expected.totalSessions = 2;
  expected.totalMessages = 5;
  expected.longestSession = LongestSession{"a", 2 * 86400 + 12 * 3600, 4};
  // Only user lines set the first day, so 03-03 wins although the assistant entries are earlier.
  expected.firstSessionDate = "2025-03-03";
  expected.hourCounts = {{"2025-03-03:12", 1}};
  EXPECT_EQ(scan(), expected);
}

TEST_F(Rebuild, TokenSumsStopAtTheLargestCount) {
  // Sums of each count must stop at UINT64_MAX instead of wrapping around.
  constexpr std::uint64_t kMax = UINT64_MAX;
  auto entry = [](const char* request, Usage usage) {
    return assistant_line(answer("2025-03-07T10:00:00Z", request, "m", usage));
  };
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> logs;
    ModelUsage usage;
    std::uint64_t day_tokens;  // the model's tokens on 2025-03-07
  };
  const Case cases[] = {
      {"a huge count after others in one log",
       {{"p/a.jsonl", entry("r1", Usage{1000, 50, 0, 0}) + entry("r2", Usage{kMax, 0, 0, 0})}},
       ModelUsage{kMax, 50, 0, 0},
       kMax},
      {"two logs of the largest count",
       {{"p/a.jsonl", entry("r1", Usage{0, kMax, 0, 0})}, {"p/b.jsonl", entry("r1", Usage{0, kMax, 0, 0})}},
       ModelUsage{0, kMax, 0, 0},
       kMax},
      {"the four counts of one entry overflow only their day's sum",
       {{"p/a.jsonl", entry("r1", Usage{kMax - 1, 1, 1, 1})}},
       ModelUsage{kMax - 1, 1, 1, 1},
       kMax},
      {"each count stops on its own, across a log and its sub-agent log",
       {{"p/a.jsonl", entry("r1", Usage{kMax, 1, kMax, 2})}, {"p/a/subagents/s.jsonl", entry("r1", Usage{1, 1, 1, 1})}},
       ModelUsage{kMax, 2, kMax, 3},
       kMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(projects());
    for (const auto& [path, text] : c.logs) write_log(path, text);
    StatsCache stats = scan();
    EXPECT_EQ(stats.modelUsage, (std::unordered_map<std::string, ModelUsage>{{"m", c.usage}}));
    EXPECT_EQ(stats.dailyModelTokens, (std::vector<DailyModelTokens>{{"2025-03-07", {{"m", c.day_tokens}}}}));
  }
}

TEST_F(Rebuild, EntriesWithoutRequestIdOrModelName) {
  // No request id: tool calls only. Usage without a model name: a message
  // without tokens.
  write_log("p/a.jsonl", assistant_line(answer("2025-03-07T10:00:00Z", std::nullopt, "m", Usage{5, 5, 5, 5}, 2)) +
                             assistant_line(answer("2025-03-08T10:00:00Z", std::nullopt, "m", std::nullopt, 1)));
  // Request "r" is a message on 03-07, but its empty model name keeps its tokens out of
  // modelUsage.
  write_log("p/b.jsonl", assistant_line(answer("2025-03-07T11:00:00Z", "r", "", Usage{5, 5, 5, 5})));
  StatsCache expected = record();
  expected.dailyActivity = {{"2025-03-07", 1, 1, 2}, {"2025-03-08", 0, 0, 1}};
  expected.totalSessions = 2;
  expected.totalMessages = 1;
  // a.jsonl has no message at all, so b with one message and a single time (duration 0) is the
  // longest.
  expected.longestSession = LongestSession{"b", 0, 1};
  EXPECT_EQ(scan(), expected);
}

TEST_F(Rebuild, SubagentLogsCountEverywhereButInSessions) {
  std::string many;
  // With 501 messages, the sub-agent log would clearly win the longest session if sub-agent logs
  // counted there.
  for (int i = 0; i < 500; ++i) many += user_line("2025-03-07T10:00:00Z", "x");
  write_log("p/s/subagents/agent.jsonl",
            many + assistant_line(answer("2025-03-06T09:00:00Z", "shared", "m", Usage{1, 0, 0, 0}, 3)));
  write_log("p/s.jsonl", assistant_line(answer("2025-03-07T10:00:05.5Z", "shared", "m", Usage{1, 0, 0, 0})) +
                             assistant_line(answer("2025-03-07T10:00:16.4Z", "other")));
  StatsCache expected = record();
  // 03-06 has the sub-agent's request and 3 tool calls, but 0 sessions because a sub-agent log
  // adds no session. 03-07 has 500 sub-agent user lines plus the main log's 2 requests.
  expected.dailyActivity = {{"2025-03-06", 1, 0, 3}, {"2025-03-07", 502, 1, 0}};
  expected.dailyModelTokens = {{"2025-03-06", {{"m", 1}}}, {"2025-03-07", {{"m", 1}}}};
  expected.modelUsage = {{"m", ModelUsage{2, 0, 0, 0}}};
  expected.totalSessions = 1;
  expected.totalMessages = 503;  // the shared request id counts once in each file
  expected.longestSession = LongestSession{"s", 10, 2};  // 10.9 seconds apart
  expected.firstSessionDate = "2025-03-07";
  // Hour counts include sub-agent user lines; assistant entries add no hours.
  expected.hourCounts = {{"2025-03-07:10", 500}};
  EXPECT_EQ(scan(), expected);
}

TEST_F(Rebuild, LongestSessionIsStrictlyTheMostMessagesOfAMainLog) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> logs;
    std::optional<LongestSession> longest;
    std::uint64_t sessions;
  };
  std::string timed = user_line("2025-03-07T10:00:00Z", "x");
  std::string untimed = user_line(std::nullopt, "x");
  const Case cases[] = {
      {"no main log has a message", {{"p/a.jsonl", ""}, {"p/b.jsonl", "\n"}}, std::nullopt, 2},
      {"untimed messages count, a single time gives duration 0",
       {{"p/a.jsonl", timed + untimed + untimed + untimed + untimed}},
       LongestSession{"a", 0, 5},
       1},
      {"a tie keeps the first in path order", {{"p/b.jsonl", timed}, {"p/a.jsonl", timed}}, LongestSession{"a", 0, 1}, 2},
      {"more messages win",
       {{"p/a.jsonl", timed}, {"q/z.jsonl", timed + user_line("2025-03-07T10:01:00Z", "x")}},
       LongestSession{"z", 60, 2},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(projects());
    for (const auto& [path, text] : c.logs) write_log(path, text);
    StatsCache stats = scan();
    EXPECT_EQ(stats.longestSession, c.longest);
    EXPECT_EQ(stats.totalSessions, c.sessions);
  }
}

TEST_F(Rebuild, LinesWithoutAReadableTimeStayOffTheDays) {
  // "2025-02-30" has no such day, so neither it nor the free text becomes a time. The lines still
  // count in the totals and the tokens in modelUsage, but the one tool call has no day and no
  // fallback.
  write_log("p/a.jsonl", user_line("yesterday", "x") + user_line("2025-02-30T10:00:00Z", "x") +
                             assistant_line(answer("soon", "r", "m", Usage{1, 1, 1, 1}, 1)));
  StatsCache expected = record();
  expected.modelUsage = {{"m", ModelUsage{1, 1, 1, 1}}};
  expected.totalSessions = 1;
  expected.totalMessages = 3;
  expected.longestSession = LongestSession{"a", 0, 3};
  EXPECT_EQ(scan(), expected);
}

}  // namespace
