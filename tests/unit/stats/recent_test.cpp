// The recent-sessions list: main sessions, newest `modified` text first.
#include <gtest/gtest.h>

#include "log_lines.hpp"
#include "printers.hpp"
#include "stats/jsonl.hpp"
#include "temp_home.hpp"

namespace {

using wexly::stats::JsonlTracker;
using wexly::stats::SessionEntry;
using wexly::test::Answer;
using wexly::test::assistant_line;
using wexly::test::user_line;

// System lines move created and modified through their timestamp text, without counting as
// messages.
std::string other_line(const std::string& timestamp) { return R"({"type":"system","timestamp":")" + timestamp + "\"}\n"; }

class RecentSessions : public wexly::test::TempHome {
 protected:
  std::vector<std::string> ids(std::size_t n) {
    // Refreshing before each listing picks up files written since the last call.
    tracker_.refresh();
    std::vector<std::string> out;
    for (const auto& entry : tracker_.recent_sessions(n)) out.push_back(entry.sessionId);
    return out;
  }
  JsonlTracker tracker_;
};

TEST_F(RecentSessions, EntryHoldsTheSessionsDescription) {
  Answer a;
  a.timestamp = "2025-03-07T10:00:01Z";
  a.request_id = "r1";
  // created and modified are the smallest and largest timestamp texts over all lines, so
  // "09:59:59.5Z" is first and "zzz" last. The first user line's empty array gives no prompt, so
  // the branch and path follow the second line, which does.
  write_log("p/s.jsonl", other_line("2025-03-07T09:59:59.5Z") +
                             user_line("2025-03-07T10:00:00Z", nlohmann::ordered_json::array(), "/first", "b1") +
                             user_line(std::nullopt, "the prompt", "/second", "b2") + assistant_line(a) +
                             assistant_line(a) + assistant_line(a) + user_line("2025-03-07T10:00:02Z", "later", "/third") +
                             other_line("zzz"));
  // A sub-agent log never appears in the list.
  write_log("p/s/subagents/agent.jsonl", user_line("2025-03-08T10:00:00Z", "sub"));
  tracker_.refresh();
  SessionEntry expected;
  expected.sessionId = "s";
  expected.firstPrompt = "the prompt";
  expected.messageCount = 4;  // three user lines, one request written in three lines
  expected.created = "2025-03-07T09:59:59.5Z";
  expected.modified = "zzz";
  expected.gitBranch = "b2";
  expected.projectPath = "/second";
  EXPECT_EQ(tracker_.recent_sessions(50), std::vector<SessionEntry>{expected});
}

TEST_F(RecentSessions, SessionsWithoutLinesOrTimesAreListedLast) {
  write_log("p/empty.jsonl", "");
  Answer untimed;
  untimed.request_id = std::nullopt;
  write_log("p/answers.jsonl", assistant_line(untimed));
  write_log("p/old.jsonl", user_line("2025-03-07T10:00:00Z", "x"));
  // Compared as text, "…00Z" is greater than "…00.5Z", so old is listed before new in the
  // descending order.
  write_log("p/new.jsonl", user_line("2025-03-07T10:00:00.5Z", "x"));  // "." sorts before "Z"
  write_log("p/letter.jsonl", other_line("soon"));
  write_log("p/blank.jsonl", other_line(""));
  auto listed = ids(50);
  ASSERT_EQ(listed.size(), 6u);
  // "soon" sorts after any digit, so letter comes first.
  EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.begin() + 3),
            (std::vector<std::string>{"letter", "old", "new"}));
  // The empty text and absent `modified` tie and keep their listing order.
  EXPECT_EQ(std::vector<std::string>(listed.begin() + 3, listed.end()),
            (std::vector<std::string>{"answers", "blank", "empty"}));
  // The untimed line without a request id counts as no message, so the entry holds only its
  // session id.
  SessionEntry empty;
  empty.sessionId = "answers";
  EXPECT_EQ(tracker_.recent_sessions(50)[3], empty);
}

TEST_F(RecentSessions, ListIsCutToTheNewest) {
  // s0 is dated 03-05 and s4 03-01, so the newest come first in index order.
  for (int i = 0; i < 5; ++i)
    write_log(wexly::test::text_of("p/s%d.jsonl", i), user_line(wexly::test::text_of("2025-03-0%dT10:00:00Z", 5 - i), "x"));
  // "same" ties with s4 on 03-01 and follows it in path order ("p/s4" before "p/same").
  write_log("p/same.jsonl", user_line("2025-03-01T10:00:00Z", "x"));
  // A limit of 0 gives an empty list.
  EXPECT_TRUE(ids(0).empty());
  EXPECT_EQ(ids(3), (std::vector<std::string>{"s0", "s1", "s2"}));
  EXPECT_EQ(ids(6), (std::vector<std::string>{"s0", "s1", "s2", "s3", "s4", "same"}));
  EXPECT_EQ(ids(5), (std::vector<std::string>{"s0", "s1", "s2", "s3", "s4"}));  // the tie listed last is dropped
  EXPECT_EQ(ids(50).size(), 6u);
}

TEST_F(RecentSessions, NoMainSessionsGiveAnEmptyList) {
  // The tree holds only a sub-agent log, so no main session exists.
  write_log("p/s/subagents/agent.jsonl", user_line("2025-03-08T10:00:00Z", "sub"));
  EXPECT_TRUE(ids(50).empty());
}

}  // namespace
