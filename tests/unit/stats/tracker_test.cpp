// The walk, file stamps, forgetting vanished files and the unchanged
// short-cut of JsonlTracker::refresh.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "log_lines.hpp"
#include "stats/jsonl.hpp"
#include "printers.hpp"
#include "temp_home.hpp"
#include "support/test_user.hpp"
#include "util/time.hpp"

namespace {

namespace fs = std::filesystem;
using wexly::stats::JsonlTracker;
using wexly::stats::StatsCache;
using wexly::test::TestUser;
using wexly::test::user_line;

class Tracker : public wexly::test::TempHome {
 protected:
  // Session ids and kinds of the tallies, by path relative to projects().
  std::map<std::string, std::pair<std::string, bool>> tallies(const JsonlTracker& tracker) {
    // Keys are made relative to projects() so expectations can be written as short paths.
    std::map<std::string, std::pair<std::string, bool>> out;
    for (const auto& [path, stats] : tracker.session_stats())
      out[fs::path(path).lexically_relative(projects()).string()] = {stats.session_id, stats.is_main};
    return out;
  }
  // Names in the order the file system lists `folder`.
  static std::vector<std::string> listing_order(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
  }

  // The temporary home and all in it, for a test that runs as `user`.
  void give_home_to(const TestUser& user) {
    // lchown changes each link itself rather than its target.
    ASSERT_EQ(::chown(home_.c_str(), user.uid(), user.gid()), 0);
    for (const auto& entry : fs::recursive_directory_iterator(home_))
      ASSERT_EQ(::lchown(entry.path().c_str(), user.uid(), user.gid()), 0) << entry.path();
  }

  // One timed user line: one message, and one session in a main log.
  std::string one_line = user_line("2025-03-07T10:00:00Z", "hi");
};

TEST_F(Tracker, WalkFindsMainLogsInProjectsAndSubagentLogsOneLevelBelow) {
  // Logs are exactly *.jsonl directly in a project folder, or in <project>/<folder>/subagents/.
  // Case, depth, other folders and names like ".jsonl" rule the rest out.
  for (const char* relative :
       {"p/a.jsonl", "p/s/subagents/b.jsonl", "p/s/c.jsonl", "p/s/subagents/deep/d.jsonl", "p/a.JSONL", "p/a.json",
        "p/.jsonl", "p/noext", "p/x.b.jsonl", "p/..jsonl", "p/dir.jsonl/subagents/e.jsonl", "p/s/subagents/f.txt",
        "p/s/other/g.jsonl", "q/h.jsonl"})
    write_log(relative, one_line);
  { std::ofstream(projects() / "top.jsonl") << one_line; }
  // Named like a log but a directory, so it is not counted.
  fs::create_directories(projects() / "p" / "t" / "subagents" / "sub.jsonl");  // a directory, not a log
  fs::create_directories(home_ / "elsewhere" / "proj");
  { std::ofstream(home_ / "elsewhere" / "proj" / "linked.jsonl") << one_line; }
  { std::ofstream(home_ / "elsewhere" / "target.jsonl") << one_line; }
  fs::create_directory_symlink(home_ / "elsewhere" / "proj", projects() / "link");     // links are followed
  fs::create_symlink(home_ / "elsewhere" / "target.jsonl", projects() / "q" / "l.jsonl");
  // A link whose target is missing is not found.
  fs::create_symlink(home_ / "missing.jsonl", projects() / "q" / "dangling.jsonl");

  JsonlTracker tracker;
  tracker.refresh();
  std::map<std::string, std::pair<std::string, bool>> expected = {
      {"p/a.jsonl", {"a", true}},
      {"p/s/subagents/b.jsonl", {"b", false}},
      {"p/x.b.jsonl", {"x.b", true}},
      {"p/..jsonl", {".", true}},
      {"p/dir.jsonl/subagents/e.jsonl", {"e", false}},
      {"q/h.jsonl", {"h", true}},
      {"q/l.jsonl", {"l", true}},
      {"link/linked.jsonl", {"linked", true}},
  };
  EXPECT_EQ(tallies(tracker), expected);
  // found counts the eight logs above; top.jsonl directly in projects is not one of them.
  EXPECT_EQ(tracker.last_refresh().found, expected.size());
}

TEST_F(Tracker, SessionIdIsEmptyWhenTheStemIsNotUtf8) {
  write_log("p/bad\xFFname.jsonl", one_line);
  JsonlTracker tracker;
  StatsCache stats = tracker.refresh();
  ASSERT_EQ(tracker.session_stats().size(), 1u);
  // A stem that is not UTF-8 still gives a main-log tally and a session, with an empty id.
  EXPECT_EQ(tracker.session_stats().begin()->second.session_id, "");
  EXPECT_TRUE(tracker.session_stats().begin()->second.is_main);
  EXPECT_EQ(stats.totalSessions, 1u);
}

TEST_F(Tracker, NoLogsEverGivesTheEmptyRecord) {
  JsonlTracker tracker;
  // When no log has ever been found, the result is the default StatsCache, without version or
  // date, both before and after an empty project folder exists.
  EXPECT_EQ(tracker.refresh(), StatsCache{});
  fs::create_directories(projects() / "p");
  EXPECT_EQ(tracker.refresh(), StatsCache{});
  EXPECT_FALSE(tracker.last_refresh().rebuilt);
}

TEST_F(Tracker, UnchangedFilesAreNotReadAgain) {
  write_log("p/a.jsonl", one_line);
  write_log("p/s/subagents/b.jsonl", one_line);
  JsonlTracker tracker;
  StatsCache first = tracker.refresh();
  // version 1 shows a rebuilt record, while both files were read.
  EXPECT_EQ(first.version, 1u);
  EXPECT_EQ(tracker.last_refresh().read, 2u);
  StatsCache second = tracker.refresh();
  EXPECT_EQ(second, first);
  // Nothing changed, so nothing is read and the same record comes back without a rebuild.
  EXPECT_EQ(tracker.last_refresh().read, 0u);
  EXPECT_FALSE(tracker.last_refresh().rebuilt);
}

TEST_F(Tracker, AnyChangeOfTheStampReadsTheFileAgain) {
  auto path = write_log("p/a.jsonl", one_line);
  // The stamp is size plus modification time to the nanosecond.
  set_mtime(path, 1'700'000'000, 100);
  JsonlTracker tracker;
  EXPECT_EQ(tracker.refresh().totalMessages, 1u);

  set_mtime(path, 1'700'000'000, 101);  // nanoseconds only
  tracker.refresh();
  EXPECT_EQ(tracker.last_refresh().read, 1u);

  set_mtime(path, 1'700'000'001, 101);  // seconds only
  tracker.refresh();
  EXPECT_EQ(tracker.last_refresh().read, 1u);

  { std::ofstream(path, std::ios::app) << one_line; }  // size only, time kept
  set_mtime(path, 1'700'000'001, 101);
  // The append changed only the size, and the file is read again: two messages.
  EXPECT_EQ(tracker.refresh().totalMessages, 2u);
  EXPECT_EQ(tracker.last_refresh().read, 1u);

  // Same size and time: not read, even though the content changed.
  { std::ofstream(path, std::ios::trunc) << user_line("2025-03-07T10:00:00Z", "ho") << one_line; }
  set_mtime(path, 1'700'000'001, 101);
  tracker.refresh();
  EXPECT_EQ(tracker.last_refresh().read, 0u);
  // The old tally stays, so the prompt is still "hi".
  EXPECT_EQ(tracker.recent_sessions(1).at(0).firstPrompt, "hi");
}

TEST_F(Tracker, VanishedFilesAreForgotten) {
  auto a = write_log("p/a.jsonl", one_line);
  write_log("p/b.jsonl", one_line + one_line);
  JsonlTracker tracker;
  EXPECT_EQ(tracker.refresh().totalMessages, 3u);

  fs::remove(a);
  StatsCache after = tracker.refresh();
  // The vanished file counts as forgotten, and its message and session leave the totals.
  EXPECT_EQ(tracker.last_refresh().forgotten, 1u);
  EXPECT_EQ(after.totalMessages, 2u);
  EXPECT_EQ(after.totalSessions, 1u);

  // Without projects at all, the record is rebuilt from nothing.
  fs::remove_all(projects());
  StatsCache empty = tracker.refresh();
  StatsCache expected;
  expected.version = 1;
  expected.lastComputedDate = wexly::util::day_text(wexly::util::now_utc());
  // Unlike the default record seen when nothing was ever found, losing all files rebuilds a record
  // with version and today's date.
  EXPECT_EQ(empty, expected);
  EXPECT_TRUE(tracker.session_stats().empty());

  // A file that comes back is read afresh.
  write_log("p/a.jsonl", one_line);
  EXPECT_EQ(tracker.refresh().totalMessages, 1u);
}

TEST_F(Tracker, AFolderThatCannotBeListedHidesItsFiles) {
  TestUser user;
  // Runs only when a TestUser can be made; the skip reason says mode bits do not bind root.
  if (!user) GTEST_SKIP() << user.why_not() << " (mode bits do not bind root)";
  // Readable projects listed both before and after the locked one, so that
  // losing what came before it or what comes after it shows, whatever order
  // the file system lists them in: a-names made before it, z-names after,
  // until the listing has it between two of them.
  std::vector<std::string> readable;
  auto add_project = [&](const std::string& name) {
    write_log(name + "/s.jsonl", one_line);
    readable.push_back(name);
  };
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on "z" + std::to_string(i).
  auto numbered = [](char letter, int i) {
    std::string name(1, letter);
    return name += std::to_string(i);
  };
  for (int i = 0; i < 4; ++i) add_project(numbered('a', i));
  write_log("m/s.jsonl", one_line);
  auto locked_is_between = [&] {
    std::vector<std::string> order = listing_order(projects());
    auto at = std::find(order.begin(), order.end(), "m");
    // True only when "m" is neither first nor last in the listing.
    return at != order.end() && at != order.begin() && at + 1 != order.end();
  };
  // Up to 60 z-projects are added until "m" lands between two listed names.
  for (int i = 0; i < 60 && !locked_is_between(); ++i) add_project(numbered('z', i));
  ASSERT_TRUE(locked_is_between()) << "listing order: " << testing::PrintToString(listing_order(projects()));
  // The user must own the tree to change the mode of "m" and read the rest.
  ASSERT_NO_FATAL_FAILURE(give_home_to(user));

  // The lambda runs as the created user; report is empty when that child failed, as the assertion
  // below reads it.
  auto report = user.run([&] {
    JsonlTracker tracker;
    auto found = [&](const char* when) {
      StatsCache stats = tracker.refresh();
      std::string line = std::string(when) + ": " + std::to_string(stats.totalSessions) + " sessions,";
      for (const auto& [path, kind] : tallies(tracker)) line += " " + path;
      return line + "\n";
    };
    std::string text = found("all listable");
    // Removing all permissions on "m" hides only its log; projects listed before and after it must
    // stay.
    fs::permissions(projects() / "m", fs::perms::none);
    text += found("m not listable");
    // Listable again, the log of "m" comes back.
    fs::permissions(projects() / "m", fs::perms::owner_all);
    return text + found("m listable again");
  });
  ASSERT_TRUE(report) << "the created user's child failed";

  auto expected_line = [&](const char* when, bool with_locked) {
    std::vector<std::string> logs;
    for (const auto& name : readable) logs.push_back(name + "/s.jsonl");
    if (with_locked) logs.push_back("m/s.jsonl");
    // tallies() returns std::map order, so the expected paths are sorted to match.
    std::sort(logs.begin(), logs.end());
    std::string line = std::string(when) + ": " + std::to_string(logs.size()) + " sessions,";
    for (const auto& log : logs) line += " " + log;
    return line + "\n";
  };
  EXPECT_EQ(*report, expected_line("all listable", true) + expected_line("m not listable", false) +
                         expected_line("m listable again", true));
}

TEST_F(Tracker, AFileThatCannotBeOpenedCountsNowhereAndIsNotRetried) {
  TestUser user;
  if (!user) GTEST_SKIP() << user.why_not() << " (mode bits do not bind root)";
  auto path = write_log("p/a.jsonl", one_line);
  ASSERT_NO_FATAL_FAILURE(give_home_to(user));

  auto report = user.run([&] {
    // Every permission is removed before the tracker first sees the file, so its first read fails.
    fs::permissions(path, fs::perms::none);
    JsonlTracker tracker;
    StatsCache stats = tracker.refresh();
    std::ostringstream text;
    // The read counts: the record is rebuilt.
    text << "version " << stats.version << ", " << stats.totalSessions << " sessions, " << stats.totalMessages
         << " messages, " << tracker.recent_sessions(50).size() << " recent, " << tracker.session_stats().size()
         << " tallies";
    if (tracker.session_stats().size() == 1)
      text << (tracker.session_stats().begin()->second == wexly::stats::SessionStats{} ? " (empty)" : " (not empty)");
    // A mode change leaves size and modification time as they were, so the stamp matches and no
    // new read is made.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    tracker.refresh();
    text << "; readable again: " << tracker.last_refresh().read << " read";  // same stamp: not tried again
    return text.str();
  });
  ASSERT_TRUE(report) << "the created user's child failed";
  EXPECT_EQ(*report, "version 1, 0 sessions, 0 messages, 0 recent, 1 tallies (empty); readable again: 0 read");
}

TEST_F(Tracker, SpecialFilesNamedLikeLogsAreNotLogs) {
  write_log("p/a.jsonl", one_line);
  ASSERT_EQ(::mkfifo((projects() / "p" / "fifo.jsonl").c_str(), 0600), 0);
  // A FIFO can block on opening and /dev/zero never ends; neither is a regular file, and neither
  // is counted.
  fs::create_symlink("/dev/zero", projects() / "p" / "zero.jsonl");
  fs::create_directories(projects() / "p" / "s" / "subagents");
  ASSERT_EQ(::mkfifo((projects() / "p" / "s" / "subagents" / "agent.jsonl").c_str(), 0600), 0);
  JsonlTracker tracker;
  EXPECT_EQ(tracker.refresh().totalSessions, 1u);
  // Only p/a.jsonl is found, including among the sub-agent paths.
  EXPECT_EQ(tracker.last_refresh().found, 1u);
}

TEST_F(Tracker, AFileReachedUnderSeveralPathsCountsOnce) {
  struct Case {
    const char* name;
    // A plain function pointer, which the captureless lambdas below convert to.
    void (*link)(const fs::path& projects);
  };
  const Case cases[] = {
      {"a linked project folder", [](const fs::path& p) { fs::create_directory_symlink("-real", p / "alias"); }},
      {"a hard link",
       [](const fs::path& p) {
         fs::create_directories(p / "other");
         // A hard link shares the file itself, so it is caught even with no symbolic link
         // involved.
         fs::create_hard_link(p / "-real" / "a.jsonl", p / "other" / "b.jsonl");
       }},
      {"a linked file",
       [](const fs::path& p) {
         fs::create_directories(p / "other");
         fs::create_symlink("../-real/a.jsonl", p / "other" / "b.jsonl");
       }},
      {"a sub-agent log linked to the main log",
       [](const fs::path& p) {
         fs::create_directories(p / "-real" / "s" / "subagents");
         // From -real/s/subagents, "../../a.jsonl" reaches the main log, which keeps its main
         // tally instead of becoming a sub-agent log.
         fs::create_symlink("../../a.jsonl", p / "-real" / "s" / "subagents" / "agent.jsonl");
       }},
  };
  const std::map<std::string, std::pair<std::string, bool>> kept = {{"-real/a.jsonl", {"a", true}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(projects());
    auto log = write_log("-real/a.jsonl", one_line + one_line);
    c.link(projects());
    JsonlTracker tracker;
    EXPECT_EQ(tracker.refresh().totalMessages, 2u);
    // The file keeps one tally under "-real/a.jsonl" and counts its two lines once.
    EXPECT_EQ(tallies(tracker), kept);
    EXPECT_EQ(tracker.last_refresh().found, 1u);

    // The same path stands for the file at every refresh: nothing is read
    // again or forgotten while the tree stays as it is.
    EXPECT_EQ(tracker.refresh().totalMessages, 2u);
    EXPECT_EQ(tracker.last_refresh().read, 0u);
    EXPECT_EQ(tracker.last_refresh().forgotten, 0u);

    { std::ofstream(log, std::ios::app) << one_line; }
    EXPECT_EQ(tracker.refresh().totalMessages, 3u);
    // One read for the file, though it is reachable under two paths.
    EXPECT_EQ(tracker.last_refresh().read, 1u);
    EXPECT_EQ(tallies(tracker), kept);
  }
}

TEST_F(Tracker, ASecondPathThatAppearsLaterTakesOverWithoutCountingTwice) {
  fs::create_directories(home_ / "elsewhere");
  { std::ofstream(home_ / "elsewhere" / "x.jsonl") << one_line; }
  fs::create_directories(projects());
  // At first "zz" is the only path to x.jsonl.
  fs::create_directory_symlink(home_ / "elsewhere", projects() / "zz");
  JsonlTracker tracker;
  EXPECT_EQ(tracker.refresh().totalMessages, 1u);

  // The smaller path wins from now on; the tally under the old one goes.
  fs::create_directory_symlink(home_ / "elsewhere", projects() / "aa");
  // "aa/x.jsonl" now sorts first and takes the tally, and the total stays at one message.
  EXPECT_EQ(tracker.refresh().totalMessages, 1u);
  std::map<std::string, std::pair<std::string, bool>> expected = {{"aa/x.jsonl", {"x", true}}};
  EXPECT_EQ(tallies(tracker), expected);
  EXPECT_EQ(tracker.refresh().totalMessages, 1u);
  // After the takeover, the file's stamp is unchanged, so nothing is read.
  EXPECT_EQ(tracker.last_refresh().read, 0u);

  // A copy is a file of its own.
  fs::create_directories(projects() / "copy");
  // A copy is a separate file, so its line counts too: two messages.
  fs::copy_file(home_ / "elsewhere" / "x.jsonl", projects() / "copy" / "x.jsonl");
  EXPECT_EQ(tracker.refresh().totalMessages, 2u);
}

TEST_F(Tracker, ParallelReadingGivesTheSequentialTallies) {
  using wexly::test::text_of;
  auto stamp = [](int day, int hour) { return text_of("2025-03-%02dT%02d:00:00Z", day, hour); };
  // File i holds i + 1 pairs of user and assistant lines spread over several days and hours, which
  // gives files of very different sizes to share among workers.
  for (int i = 0; i < 40; ++i) {
    std::string text;
    for (int j = 0; j <= i; ++j) {
      text += user_line(stamp(1 + j % 9, j % 24), text_of("prompt %d", i));
      wexly::test::Answer answer;
      answer.timestamp = stamp(1 + (i + j) % 9, 0);
      // Request ids repeat every three lines, so the last-line rule and the tool calls of earlier
      // lines both matter.
      answer.request_id = text_of("r%d", j % 3);
      answer.model = j % 2 ? "m1" : "m2";
      answer.usage = wexly::test::Usage{1, 2, 3, static_cast<std::uint64_t>(j)};
      answer.tool_uses = j % 4;
      text += wexly::test::assistant_line(answer);
    }
    write_log(text_of("p%d/s%d.jsonl", i % 5, i), text);
  }
  JsonlTracker sequential;
  sequential.set_workers(1);
  JsonlTracker parallel;
  parallel.set_workers(8);
  // Records, tallies and recent lists must all be equal between 8 workers and 1.
  EXPECT_EQ(parallel.refresh(), sequential.refresh());
  EXPECT_EQ(parallel.session_stats(), sequential.session_stats());
  EXPECT_EQ(parallel.recent_sessions(50), sequential.recent_sessions(50));
}

}  // namespace
