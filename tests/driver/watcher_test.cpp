// The file watcher through the driver: refreshes after session-log changes
// under ~/.claude, none for other files, and the periodic refresher.
//
// Each test waits a few seconds of real time, because the watcher waits 2
// seconds after a change before it refreshes.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "harness.hpp"
#include "support/test_user.hpp"

namespace wexly::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Counts every "metrics-updated" event the driver has printed so far; the start prints one, so any
// later refresh lifts the count above 1.
std::size_t refreshes(const DriverProcess& driver) { return events_named(driver.out(), "metrics-updated").size(); }

// Makes any missing parent folders first, so one call can also create a new folder under
// ~/.claude; each call opens, appends one line and closes the file again.
void append_line(const fs::path& path, const std::string& line) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::app) << line << "\n";
}

// Builds a user message line whose seconds digit is n % 10, so calls with 0 to 9 give ten distinct
// timestamps; for example n = 13 gives seconds "03".
std::string user_line(int n) {
  return R"({"type":"user","timestamp":"2026-01-05T10:00:0)" + std::to_string(n % 10) +
         R"(Z","message":{"content":"line"}})";
}

// Starts with ~/.claude/projects/demo in place and waits for the first refresh.
void start_watching(DriverProcess& driver) {
  // The folder has to exist before the start, since a ~/.claude made later is not watched (see
  // AClaudeFolderMadeAfterTheStartIsNotWatched).
  fs::create_directories(driver.home() / ".claude/projects/demo");
  driver.start();
  ASSERT_TRUE(wait_started(driver));
  // The file-event thread starts its watch right after the first refresh.
  std::this_thread::sleep_for(300ms);
}

// Ten writes 80 ms apart span about 0.8 s, well inside one 2 s wait, so they must merge into a
// single refresh.
TEST(Watcher, ABurstOfLogWritesGivesOneRefreshAboutTwoSecondsLater) {
  DriverProcess driver;
  start_watching(driver);
  ASSERT_EQ(refreshes(driver), 1u);
  fs::path log = driver.home() / ".claude/projects/demo/session.jsonl";
  auto first_write = Clock::now();
  for (int i = 0; i < 10; ++i) {
    append_line(log, user_line(i));
    std::this_thread::sleep_for(80ms);
  }
  ASSERT_TRUE(driver.wait_for([](const auto& lines) { return events_named(lines, "metrics-updated").size() >= 2; }));
  auto refreshed = Clock::now();
  // 1800 ms rather than the full 2 s leaves 200 ms of slack for timer imprecision.
  EXPECT_GE(refreshed - first_write, 1800ms);
  // Waiting longer than the 2 s wait would expose a second refresh, if the writes produced one.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(refreshes(driver), 2u);
  auto last = events_named(driver.out(), "metrics-updated").back();
  // The one refresh must have counted all ten appended user lines.
  EXPECT_EQ(last["payload"]["stats"]["totalMessages"], 10);
  // Closing the driver's input lets it end; an exit code of 0 shows that it shut down normally.
  driver.close_input();
  EXPECT_EQ(driver.wait(), 0);
}

TEST(Watcher, WhichChangesCount) {
  struct Case {
    const char* name;
    fs::path file;  // below ~/.claude
    bool refreshes;
  };
  // Only a .jsonl name or sessions-index.json counts, in new folders and outside projects too;
  // "notjsonl" checks that the dot is required.
  const Case cases[] = {
      {"a plain text file", "projects/demo/notes.txt", false},
      {"a name ending jsonl without the dot", "projects/demo/notjsonl", false},
      {"sessions-index.json", "projects/demo/sessions-index.json", true},
      {"a session log in a folder made after the start", "projects/later/deep/agent.jsonl", true},
      {"a .jsonl outside the projects folder", "todos/list.jsonl", true},
  };
  std::vector<std::thread> runs;
  // One slot per case, written only by that case's thread, so the threads share nothing; an empty
  // text means the case passed.
  std::vector<std::string> failures(std::size(cases));
  // The cases wait in parallel, each with its own driver.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // i is copied because the loop variable moves on; the rest is captured by reference, which the
    // joins below keep alive.
    runs.emplace_back([&, i] {
      const Case& c = cases[i];
      DriverProcess driver;
      fs::create_directories(driver.home() / ".claude/projects/demo");
      fs::create_directories(driver.home() / ".claude/todos");
      driver.start();
      if (!wait_started(driver)) {
        failures[i] = "did not start";
        return;
      }
      std::this_thread::sleep_for(300ms);
      append_line(driver.home() / ".claude" / c.file, "{}");
      // Four seconds covers the 2 s wait with room to spare; a second metrics-updated means this
      // one change caused a refresh.
      bool refreshed = driver.wait_for(
          [](const auto& lines) { return events_named(lines, "metrics-updated").size() >= 2; }, 4s);
      if (refreshed != c.refreshes) failures[i] = refreshed ? "refreshed" : "did not refresh";
      driver.close_input();
      driver.wait();
    });
  }
  for (auto& run : runs) run.join();
  // EXPECT rather than ASSERT, so every failing case is reported by name.
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(failures[i], "") << cases[i].name;
}

// No ~/.claude exists at the start; append_line creates the whole tree later, and 3.5 s is longer
// than the 2 s wait, so a refresh would show if it were watched.
TEST(Watcher, AClaudeFolderMadeAfterTheStartIsNotWatched) {
  DriverProcess driver;
  driver.start();
  ASSERT_TRUE(wait_started(driver));
  std::this_thread::sleep_for(300ms);
  append_line(driver.home() / ".claude/projects/demo/session.jsonl", user_line(1));
  EXPECT_FALSE(driver.wait_for([](const auto& lines) { return events_named(lines, "metrics-updated").size() >= 2; },
                               3500ms));
  driver.close_input();
  EXPECT_EQ(driver.wait(), 0);
}

// A ~/.claude that is a plain file must still log that the watcher started, and must not log the
// failure message.
TEST(Watcher, AClaudeThatIsAPlainFileIsWatchedWithoutAnError) {
  DriverProcess driver;
  write_file(driver.home() / ".claude", "not a folder");
  driver.start();
  ASSERT_TRUE(wait_started(driver));
  std::this_thread::sleep_for(500ms);
  driver.close_input();
  EXPECT_EQ(driver.wait(), 0);
  std::string log = driver.stdout_text();
  EXPECT_NE(log.find("[stats-watcher] started"), std::string::npos) << log;
  EXPECT_EQ(log.find("notify watcher failed"), std::string::npos) << log;
}

TEST(Watcher, FoldersThatCannotBeWatchedLeaveTheRestWatched) {
  test::TestUser user;
  // Root ignores mode 000, so the locked folders would stay readable and the test would prove
  // nothing.
  if (!user) GTEST_SKIP() << user.why_not() << " (mode 000 does not bind root)";
  if (!driver_runnable_as(user.uid(), user.gid())) GTEST_SKIP() << "the driver lies in a folder other users cannot enter";
  DriverProcess driver;
  // Caches another tool left behind unreadable; the driver runs as their owner.
  for (const char* folder : {"cache/locked", "projects/demo/locked"}) {
    fs::create_directories(driver.home() / ".claude" / folder);
    // With no permission bits the driver can neither read nor enter these folders.
    fs::permissions(driver.home() / ".claude" / folder, fs::perms::none);
  }
  driver.run_as(user.uid(), user.gid());
  start_watching(driver);
  ASSERT_EQ(refreshes(driver), 1u);
  append_line(driver.home() / ".claude/projects/demo/session.jsonl", user_line(1));
  // Well before the periodic refresh, 30 seconds after the start.
  EXPECT_TRUE(driver.wait_for([](const auto& lines) { return events_named(lines, "metrics-updated").size() >= 2; },
                              5s));
  driver.close_input();
  EXPECT_EQ(driver.wait(), 0);
  std::string log = driver.stdout_text();
  EXPECT_EQ(log.find("notify watcher failed"), std::string::npos) << log;
  for (const char* folder : {"cache/locked", "projects/demo/locked"}) {
    // Each folder that cannot be watched must be logged with its path and the permission error.
    std::string line = "cannot watch " + (driver.home() / ".claude" / folder).string() + ": Permission denied";
    auto first = log.find(line);
    EXPECT_NE(first, std::string::npos) << log;
    // Searching again from just after the first match finds any second copy of the line.
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "logged twice: " << log;
  }
}

TEST(Watcher, ThePeriodicRefresherRunsWithoutChanges) {
  DriverProcess driver;
  // Test hook of the driver: a short period instead of 30 seconds.
  driver.set_env("WEXLY_DRIVER_REFRESH_MS", "400");
  driver.start();
  ASSERT_TRUE(wait_started(driver));
  EXPECT_TRUE(driver.wait_for([](const auto& lines) { return events_named(lines, "metrics-updated").size() >= 3; }, 5s));
  // Each periodic refresh is a whole one: the points follow the statistics.
  auto lines = driver.out();
  // Allows at most one more metrics-updated than points-updated.
  EXPECT_GE(events_named(lines, "points-updated").size() + 1, events_named(lines, "metrics-updated").size());
  driver.close_input();
  EXPECT_EQ(driver.wait(), 0);
}

}  // namespace
}  // namespace wexly::testing
