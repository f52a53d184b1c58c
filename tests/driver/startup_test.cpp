// Start-up through the driver: which .env applies, the first start, and the
// refresh cycle's events and locks.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.hpp"

namespace wexly::testing {
namespace {

namespace fs = std::filesystem;

// Asks the driver to open the ranking website. opened() then reads which address it opened, and
// the answer comes back under id 1.
const char* kOpenWebsite = R"({"id":1,"invoke":"open_ranking_website"})";

// What open_ranking_website was asked to open.
Json opened(const DriverProcess& driver) {
  // Stdout lines are scanned in order and the first "open" field wins. If no line has one, the
  // null result never equals an expected address string, so that case fails.
  for (const auto& line : driver.out()) {
    if (line.contains("open")) return line["open"];
  }
  return nullptr;
}

// A copy of the driver in its own folder, so a .env can sit beside it.
fs::path copy_driver(const DriverProcess& driver) {
  // Each DriverProcess gets a fresh root, so bin is created and the binary copied once per driver.
  // A second call on the same driver would find the copy already there, and
  // std::filesystem::copy_file throws for an existing target.
  fs::path bin = driver.root() / "bin";
  fs::create_directories(bin);
  fs::copy_file(WEXLY_DRIVER_PATH, bin / "wexly-driver");
  return bin / "wexly-driver";
}

// Whenever a .env exists in the current directory, it is chosen over the one beside the
// executable. If that file is a directory or not UTF-8, neither file applies, and the opened
// address is the same as in the "none" case. Lines may end in CRLF and may have spaces around "=".
// A RANKING_API_BASE on its own also changes the opened address.
TEST(DotenvAtStart, WhichFileApplies) {
  struct Case {
    const char* name;
    std::optional<std::string> in_cwd;  // "<dir>" makes a directory of that name
    std::optional<std::string> beside;
    Json expected;
  };
  const Case cases[] = {
      {"only the current directory's", "RANKING_WEBSITE_URL=https://cwd.example\n", std::nullopt, "https://cwd.example"},
      {"both: the current directory's wins", "RANKING_WEBSITE_URL=https://cwd.example\n",
       "RANKING_WEBSITE_URL=https://beside.example\n", "https://cwd.example"},
      {"only beside the executable", std::nullopt, "RANKING_WEBSITE_URL=https://beside.example\n",
       "https://beside.example"},
      {"current directory's is a directory: nothing applies", "<dir>",
       "RANKING_WEBSITE_URL=https://beside.example\n", "http://127.0.0.1:9"},
      {"current directory's is not UTF-8: nothing applies", "RANKING_WEBSITE_URL=https://cwd\xFF.example\n",
       "RANKING_WEBSITE_URL=https://beside.example\n", "http://127.0.0.1:9"},
      {"a later line wins", "RANKING_WEBSITE_URL=https://one.example\r\nRANKING_WEBSITE_URL = https://two.example\r\n",
       std::nullopt, "https://two.example"},
      {"it can set the service address", "RANKING_API_BASE=https://api.example/base/\n", std::nullopt,
       "https://api.example/base/"},
      {"none", std::nullopt, std::nullopt, "http://127.0.0.1:9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DriverProcess driver;
    driver.set_binary(copy_driver(driver));
    // The "<dir>" sentinel is tested first; a nullopt optional never equals a string, so cases
    // without a current-directory file fall through both branches and write nothing.
    if (c.in_cwd == "<dir>") {
      fs::create_directories(driver.cwd() / ".env");
    } else if (c.in_cwd) {
      write_file(driver.cwd() / ".env", *c.in_cwd);
    }
    if (c.beside) write_file(driver.root() / "bin" / ".env", *c.beside);
    // The run must exit with 0. The answer's "ok" field is null, so opening the website returns no
    // value.
    ASSERT_EQ(driver.run({kOpenWebsite}), 0);
    EXPECT_EQ(driver.answer(1)["ok"], nullptr);
    EXPECT_EQ(opened(driver), c.expected);
  }
}

// The .env value replaces one already in the process environment, and a "#" line is skipped rather
// than read as a key.
TEST(DotenvAtStart, OverwritesTheEnvironment) {
  DriverProcess driver;
  driver.set_env("RANKING_WEBSITE_URL", "https://from-environment.example");
  write_file(driver.cwd() / ".env", "# site\nRANKING_WEBSITE_URL=https://from-dotenv.example\n");
  ASSERT_EQ(driver.run({kOpenWebsite}), 0);
  EXPECT_EQ(opened(driver), "https://from-dotenv.example");
}

// Only the two ranking keys are applied. Other keys are named together on one line, in file order.
// The second RANKING_WEBSITE_URL is 8,193 'a's, one byte over the 8,192 limit, so it is rejected.
// Even though a later line normally wins, the earlier value stays.
TEST(DotenvAtStart, SetsOnlyTheProgramsOwnKeysAndNamesTheRestOnce) {
  DriverProcess driver;
  write_file(driver.cwd() / ".env",
             "LD_PRELOAD=./x.so\nRANKING_WEBSITE_URL=https://from-dotenv.example\nPATH=./bin\n"
             "RANKING_WEBSITE_URL=" + std::string(8193, 'a') + "\n");
  ASSERT_EQ(driver.run({kOpenWebsite}), 0);
  EXPECT_EQ(opened(driver), "https://from-dotenv.example");
  // The notes print the resolved path, so the expected text is built from fs::canonical rather
  // than from the raw cwd.
  const std::string file = (fs::canonical(driver.cwd()) / ".env").string();
  EXPECT_EQ(driver.stderr_text(),
            "wexly-desktop: .env: ranking website https://from-dotenv.example (from " + file + ")\n"
            "wexly-desktop: .env: ignored LD_PRELOAD, PATH (only RANKING_API_BASE and RANKING_WEBSITE_URL are read "
            "from it)\n"
            "wexly-desktop: .env: ignored RANKING_WEBSITE_URL (its value is over 8,192 bytes)\n");
}

// Keys 1 to 25 are written twice, since the text is appended to itself. Each key is still named
// only once: the first 20 are listed and the other 5 are counted, so duplicates do not inflate the
// count. No requests are sent; start-up alone prints the note.
TEST(DotenvAtStart, NamesAtMostTwentyKeys) {
  DriverProcess driver;
  std::string text, named;
  for (int i = 1; i <= 25; ++i) {
    text.append("KEY_").append(std::to_string(i)).append("=x\n");
    // Builds "KEY_1, KEY_2, …, KEY_20", with a comma before every name except the first.
    if (i <= 20) named.append(i > 1 ? ", KEY_" : "KEY_").append(std::to_string(i));
  }
  write_file(driver.cwd() / ".env", text + text);
  ASSERT_EQ(driver.run({}), 0);
  EXPECT_EQ(driver.stderr_text(), "wexly-desktop: .env: ignored " + named +
                                      " and 5 more (only RANKING_API_BASE and RANKING_WEBSITE_URL are read from it)\n");
}

// The lines of `text` that contain `part`.
std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
  // Splits on '\n' and keeps lines containing part. A final line without a newline is still
  // checked. A trailing newline adds no empty line, because the loop stops when start reaches the
  // size. For example, "a\nb" gives two lines, and "a\n" gives one.
  std::vector<std::string> found;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.find(part) != std::string::npos) found.push_back(line);
    start = end + 1;
  }
  return found;
}

// A .env decides where the user's key is sent: standard error and the log
// say so, after the start line; an address from the environment or the
// default is not a .env's doing and goes unsaid.
TEST(DotenvAtStart, SaysWhereTheAddressesComeFrom) {
  // Each case may put a .env in the current directory, put one beside the executable, or set
  // RANKING_API_BASE in the environment. It then lists the notes expected on both stderr and the
  // log.
  struct Case {
    const char* name;
    std::optional<std::string> in_cwd;
    std::optional<std::string> beside;
    std::optional<std::string> environment;  // RANKING_API_BASE, or unset
    std::vector<std::string> notes;          // "<file>" stands for the .env's path
  };
  // The website case carries a raw ESC control byte. It must come out as the four characters \x1b,
  // so the terminal and the log never receive the control sequence.
  const Case cases[] = {
      {"the service", "RANKING_API_BASE=http://127.0.0.1:9/from-dotenv\n", std::nullopt, "http://127.0.0.1:9",
       {".env: ranking service http://127.0.0.1:9/from-dotenv (from <file>)"}},
      {"the website", "RANKING_WEBSITE_URL=https://site.example/\x1b[2J\n", std::nullopt, "http://127.0.0.1:9",
       {".env: ranking website https://site.example/\\x1b[2J (from <file>)"}},
      {"both, from the file beside the executable", std::nullopt,
       "RANKING_WEBSITE_URL=https://site.example\nRANKING_API_BASE=http://127.0.0.1:9/x\n", std::nullopt,
       {".env: ranking service http://127.0.0.1:9/x (from <file>)",
        ".env: ranking website https://site.example (from <file>)"}},
      {"from the environment", std::nullopt, std::nullopt, "http://127.0.0.1:9", {}},
      {"a .env without them", "OTHER=1\n", std::nullopt, "http://127.0.0.1:9", {}},
      {"the default", std::nullopt, std::nullopt, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DriverProcess driver;
    driver.set_binary(copy_driver(driver));
    if (c.environment) {
      driver.set_env("RANKING_API_BASE", *c.environment);
    } else {
      // The built-in service is never reached: its requests go to a proxy port that refuses.
      driver.unset_env("RANKING_API_BASE");
      driver.set_env("https_proxy", "http://127.0.0.1:9");
    }
    if (c.in_cwd) write_file(driver.cwd() / ".env", *c.in_cwd);
    if (c.beside) write_file(driver.root() / "bin" / ".env", *c.beside);
    ASSERT_EQ(driver.run({}), 0);
    // The expected path is the current directory's .env when one was written there, otherwise the
    // one in bin.
    const std::string file = (fs::canonical(c.in_cwd ? driver.cwd() : driver.root() / "bin") / ".env").string();
    std::vector<std::string> stderr_lines, records;
    for (std::string note : c.notes) {
      note.replace(note.find("<file>"), 6, file);
      stderr_lines.push_back("wexly-desktop: " + note);
      records.push_back("[wexly_desktop][INFO] " + note);
    }
    EXPECT_EQ(lines_with(driver.stderr_text(), "ranking "), stderr_lines);
    const std::string log = read_file(driver.log_dir() / "wexly.log");
    std::vector<std::string> logged;
    // Whatever precedes "[wexly_desktop]" on a log line is cut off, so only the level and the note
    // are compared.
    for (const auto& line : lines_with(log, "] .env: ")) logged.push_back(line.substr(line.find("[wexly_desktop]")));
    EXPECT_EQ(logged, records);
    if (!records.empty()) {
      // The first .env note must come after the start banner, so the addresses are logged as part
      // of the started program.
      EXPECT_LT(log.find("=== Wexly Rankings Widget Starting ==="), log.find("] .env: ")) << log;
    }
    // Both log files must end up byte for byte the same.
    EXPECT_EQ(read_file(driver.log_dir() / "Wexly Desktop.log"), log);
  }
}

// The first get_ranking_identity creates a non-empty user hash and saves it in ranking.json.
// Neither log may contain the hash or even the word "identity". state.json must also exist after
// this first run.
TEST(FirstStart, NewIdentityIsSavedButNotLogged) {
  DriverProcess driver;
  ASSERT_EQ(driver.run({R"({"id":1,"invoke":"get_ranking_identity"})"}), 0);
  std::string user_hash = driver.answer(1)["ok"]["user_hash"].get<std::string>();
  ASSERT_FALSE(user_hash.empty());
  EXPECT_NE(read_file(driver.home() / ".mezzik/ranking.json").find(user_hash), std::string::npos);
  for (const char* name : {"Wexly Desktop.log", "wexly.log"}) {
    std::string log = read_file(driver.log_dir() / name);
    EXPECT_EQ(log.find(user_hash), std::string::npos) << log;
    EXPECT_EQ(log.find("identity"), std::string::npos) << log;
  }
  EXPECT_TRUE(fs::exists(driver.home() / ".mezzik/state.json"));
}

// One session log line with a counted user message at 02:00 UTC, which
// unlocks "first_steps" and "night_owl".
void write_night_session(const fs::path& home) {
  write_file(home / ".claude/projects/demo/night.jsonl",
             R"({"type":"user","timestamp":"2026-01-05T02:00:00Z","sessionId":"s1","message":{"content":"hello"}})"
             "\n");
}

// Collects event names in output order. Answer lines have no "event" field and are skipped.
std::vector<std::string> event_names(const std::vector<Json>& lines) {
  std::vector<std::string> names;
  for (const auto& line : lines) {
    if (line.contains("event")) names.push_back(line["event"]);
  }
  return names;
}

// Overlay visibility events are filtered out, so only the refresh events are compared. Metrics
// come first, then points, then one achievement-unlocked per new achievement in catalogue order.
// Here that is first_steps before night_owl, and the message count is 1.
TEST(RefreshCycle, EventsInOrderWithAchievementsInCatalogueOrder) {
  DriverProcess driver;
  write_night_session(driver.home());
  start_synced(driver);
  shell_action(driver, 1, "refresh");
  driver.close_input();
  ASSERT_EQ(driver.wait(), 0);
  auto lines = driver.out();
  auto start = lines_between(lines, -1, 0);
  std::vector<std::string> refresh_events;
  for (const auto& name : event_names(start)) {
    if (name != "overlay-visibility-changed") refresh_events.push_back(name);
  }
  EXPECT_EQ(refresh_events, (std::vector<std::string>{"metrics-updated", "points-updated", "achievement-unlocked",
                                                      "achievement-unlocked"}));
  auto achievements = events_named(start, "achievement-unlocked");
  ASSERT_EQ(achievements.size(), 2u);
  EXPECT_EQ(achievements[0]["payload"]["id"], "first_steps");
  EXPECT_EQ(achievements[1]["payload"]["id"], "night_owl");
  auto metrics = events_named(start, "metrics-updated");
  EXPECT_EQ(metrics.at(0)["payload"]["stats"]["totalMessages"], 1);
  // A second refresh with nothing new unlocks nothing.
  EXPECT_EQ(event_names(lines_between(lines, 0, 1)), (std::vector<std::string>{"metrics-updated", "points-updated"}));
  // The unlocked achievement is saved to state.json, which is why the second refresh did not
  // unlock it again.
  EXPECT_NE(read_file(driver.home() / ".mezzik/state.json").find("night_owl"), std::string::npos);
}

// Before any session log exists, the dashboard reports version 0 and an empty lastComputedDate.
// get_dashboard_data and get_recent_sessions read what the last refresh stored, so the second call
// equals the first. The recent-sessions command returns the same list as the dashboard's
// recentSessions field.
TEST(RefreshCycle, CommandsCopyWhatTheLastRefreshLeft) {
  DriverProcess driver;
  start_synced(driver);
  Json before = invoke(driver, 1, "get_dashboard_data")["ok"];
  EXPECT_EQ(before["stats"]["version"], 0);
  EXPECT_EQ(before["stats"]["lastComputedDate"], "");
  write_night_session(driver.home());
  // No command rescans: the new log shows only after a refresh.
  EXPECT_EQ(invoke(driver, 2, "get_dashboard_data")["ok"], before);
  shell_action(driver, 3, "refresh");
  Json after = invoke(driver, 4, "get_dashboard_data")["ok"];
  EXPECT_EQ(after["stats"]["totalMessages"], 1);
  EXPECT_EQ(invoke(driver, 5, "get_recent_sessions")["ok"], after["recentSessions"]);
  driver.close_input();
  ASSERT_EQ(driver.wait(), 0);
}

// Each block poisons one lock, then checks which commands fail with the poison message, which ones
// still work, and what a later refresh still emits.
TEST(RefreshCycle, PoisonedLocks) {
  const std::string poisoned = "poisoned lock: another task failed inside";
  {
    SCOPED_TRACE("metrics");
    DriverProcess driver;
    start_synced(driver);
    shell_action(driver, 1, "poison", {{"lock", "metrics"}});
    EXPECT_EQ(invoke(driver, 2, "get_dashboard_data")["err"], poisoned);
    EXPECT_EQ(invoke(driver, 3, "get_recent_sessions")["err"], poisoned);
    EXPECT_TRUE(invoke(driver, 4, "get_points")["ok"].is_object());
    shell_action(driver, 5, "refresh");  // no statistics: no event, no sync
    EXPECT_EQ(invoke(driver, 6, "get_dashboard_data")["err"], poisoned);
    driver.close_input();
    ASSERT_EQ(driver.wait(), 0);
    EXPECT_EQ(lines_between(driver.out(), 4, 5), std::vector<Json>{});
  }
  {
    SCOPED_TRACE("points");
    DriverProcess driver;
    start_synced(driver);
    shell_action(driver, 1, "poison", {{"lock", "points"}});
    // A poisoned points lock fails get_points only. The dashboard still answers, and a refresh
    // emits metrics-updated but no points-updated.
    EXPECT_EQ(invoke(driver, 2, "get_points")["err"], poisoned);
    EXPECT_TRUE(invoke(driver, 3, "get_dashboard_data")["ok"].is_object());
    shell_action(driver, 4, "refresh");
    driver.close_input();
    ASSERT_EQ(driver.wait(), 0);
    EXPECT_EQ(event_names(lines_between(driver.out(), 3, 4)), std::vector<std::string>{"metrics-updated"});
  }
  {
    SCOPED_TRACE("ranking");
    DriverProcess driver;
    start_synced(driver);
    shell_action(driver, 1, "poison", {{"lock", "ranking"}});
    // A poisoned ranking lock fails the identity and both sync-settings commands. Points still
    // answer, and a refresh still emits both of its events.
    EXPECT_EQ(invoke(driver, 2, "get_ranking_identity")["err"], poisoned);
    EXPECT_EQ(invoke(driver, 3, "get_sync_settings")["err"], poisoned);
    EXPECT_EQ(invoke(driver, 4, "update_sync_settings", {{"settings", Json::object()}})["err"], poisoned);
    EXPECT_TRUE(invoke(driver, 5, "get_points")["ok"].is_object());
    shell_action(driver, 6, "refresh");
    driver.close_input();
    ASSERT_EQ(driver.wait(), 0);
    EXPECT_EQ(event_names(lines_between(driver.out(), 5, 6)),
              (std::vector<std::string>{"metrics-updated", "points-updated"}));
  }
}

// An unknown lock, an unknown shell action and a non-string invoke each get an "err" answer. A
// line that is not JSON is passed over. The driver keeps going: refresh id 4 is answered with
// done: true, and the exit code stays 0.
TEST(DriverProtocol, BadShellLinesAreAnsweredWithAnError) {
  DriverProcess driver;
  ASSERT_EQ(driver.run({R"({"id":1,"shell":"poison","lock":"everything"})", R"({"id":2,"shell":"dance"})",
                        R"({"id":3,"invoke":42})", "not json", R"({"id":4,"shell":"refresh"})"}),
            0);
  for (int id : {1, 2, 3}) EXPECT_TRUE(driver.answer(id).contains("err")) << id;
  EXPECT_EQ(driver.answer(4)["done"], true);
}

}  // namespace
}  // namespace wexly::testing

namespace wexly::testing {
namespace {

TEST(ThreadStart, APoolWithoutThreadsEndsTheStartWithItsLine) {
  // Root is needed to run the driver under uid 47114. driver_runnable_as also checks that this uid
  // can reach the binary, so the test skips rather than failing for an unrelated reason.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the driver as an unused user id";
  if (!driver_runnable_as(47114, 47114)) GTEST_SKIP() << "the driver lies in a folder other users cannot enter";
  DriverProcess driver;
  // The main thread and the context thread fit; the task pool's second thread does not.
  driver.limit_processes(47114, 2);
  // Exit code 101 and empty stdout show the start ended before any request was read. The stderr
  // text ends with the wording for EAGAIN, which is what thread creation returns when the process
  // limit is reached.
  EXPECT_EQ(driver.run({R"({"id":1,"invoke":"is_debug_mode"})"}), 101);
  EXPECT_TRUE(driver.out().empty());
  EXPECT_EQ(driver.stderr_text(), "unable to create the task pool's threads: Resource temporarily unavailable\n");
}

}  // namespace
}  // namespace wexly::testing
