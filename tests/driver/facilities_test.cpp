// Logging, the logs folder and launch at login through the driver.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <regex>
#include <sstream>

#include "harness.hpp"

namespace wexly::testing {
namespace {

namespace fs = std::filesystem;

// Tests search for this with find, so the 22-byte "[date][time]" head in front of it on each real
// line doesn't matter.
const std::string kStartLine = "[wexly_desktop][INFO] === Wexly Rankings Widget Starting ===\n";

// getline drops each line feed, so a trailing line feed adds no empty last entry, and empty text
// gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// One frontend message in a full run. Standard output must then equal each log file byte for byte,
// so all three get the same lines in the same order.
TEST(Logging, LinesAreTheSameOnStandardOutputAndInBothFiles) {
  DriverProcess driver;
  ASSERT_EQ(driver.run({R"({"id":1,"invoke":"log_from_frontend","args":{"level":"info","message":"hi"}})"}), 0);
  std::string out = driver.stdout_text();
  EXPECT_EQ(read_file(driver.log_dir() / "Wexly Desktop.log"), out);
  EXPECT_EQ(read_file(driver.log_dir() / "wexly.log"), out);
  // A whole line must match: a date and time, the module path (wexly_desktop, optionally followed
  // by ::stats::ranking or ::stats::watcher), one of three levels, then the text.
  const std::regex line_form(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[wexly_desktop(::stats::(ranking|watcher))?\]\[(INFO|WARN|ERROR)\] .*)");
  auto lines = split_lines(out);
  // At least the four lines searched for below: start-up, shortcut, watcher and the frontend
  // message.
  ASSERT_GE(lines.size(), 4u);
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, line_form)) << line;
  EXPECT_NE(out.find(kStartLine), std::string::npos);
  EXPECT_NE(out.find("[wexly_desktop][INFO] [shortcut] registered Alt/Super+Space successfully\n"), std::string::npos);
  EXPECT_NE(out.find("[wexly_desktop::stats::watcher][INFO] [stats-watcher] started\n"), std::string::npos);
  EXPECT_NE(out.find("[wexly_desktop][INFO] [Frontend] hi\n"), std::string::npos);
}

TEST(Logging, FrontendLevelsAndLineBreaks) {
  DriverProcess driver;
  ASSERT_EQ(driver.run({
                R"({"id":1,"invoke":"log_from_frontend","args":{"level":"ERROR","message":"caps"}})",
                R"({"id":2,"invoke":"log_from_frontend","args":{"level":"warn","message":"careful"}})",
                R"({"id":3,"invoke":"log_from_frontend","args":{"level":"error","message":"broken"}})",
                R"({"id":4,"invoke":"log_from_frontend","args":{"level":"debug","message":"detail"}})",
                R"({"id":5,"invoke":"log_from_frontend","args":{"level":"","message":"first\nsecond"}})",
                R"({"id":6,"invoke":"log_from_frontend","args":{"level":"info","message":"tab\tand \u001b[31mred\r"}})",
            }),
            0);
  // The checks show that levels are matched case-sensitively: "ERROR", "debug" and the empty level
  // all log as INFO, while "warn" and "error" keep their levels.
  std::string out = read_file(driver.log_dir() / "wexly.log");
  EXPECT_NE(out.find("[wexly_desktop][INFO] [Frontend] caps\n"), std::string::npos);
  EXPECT_NE(out.find("[wexly_desktop][WARN] [Frontend] careful\n"), std::string::npos);
  EXPECT_NE(out.find("[wexly_desktop][ERROR] [Frontend] broken\n"), std::string::npos);
  EXPECT_NE(out.find("[wexly_desktop][INFO] [Frontend] detail\n"), std::string::npos);
  // The line feed inside the message is written as the four characters \x0a, so one message stays
  // on one log line.
  EXPECT_NE(out.find("[wexly_desktop][INFO] [Frontend] first\\x0asecond\n"), std::string::npos);
  // Tabs are written out; line feeds and other control characters are shown, not sent to a terminal.
  EXPECT_NE(out.find("[wexly_desktop][INFO] [Frontend] tab\tand \\x1b[31mred\\x0d\n"), std::string::npos) << out;
  // Every call answers with ok null, whatever its level or text.
  for (int id = 1; id <= 6; ++id) EXPECT_EQ(driver.answer(id)["ok"], nullptr);
}

// Gives the first 16 characters of a log head in UTC, "[YYYY-MM-DD][HH:". Minutes are left out so
// a slow run doesn't fail the match.
std::string utc_stamp(std::time_t when) {
  std::tm utc{};
  // gmtime_r does not consult TZ, so this stamp is UTC whatever the test process's zone is.
  gmtime_r(&when, &utc);
  char text[32];
  std::strftime(text, sizeof text, "[%Y-%m-%d][%H:", &utc);
  return text;
}

// The driver runs in a zone far from UTC; its first standard-output line must still carry the UTC
// date and hour.
TEST(Logging, TimesAreUtcWhateverTheZone) {
  DriverProcess driver;
  driver.set_env("TZ", "Asia/Tokyo");
  std::time_t before = std::time(nullptr);
  ASSERT_EQ(driver.run({}), 0);
  std::time_t after = std::time(nullptr);
  std::string first = split_lines(driver.stdout_text()).at(0);
  std::string stamp = first.substr(0, utc_stamp(before).size());
  // Stamps taken before and after the run both count, so a run that crosses an hour boundary
  // doesn't fail falsely.
  EXPECT_TRUE(stamp == utc_stamp(before) || stamp == utc_stamp(after)) << first;
}

TEST(Logging, FileSizeFoundAtStart) {
  struct Case {
    const char* name;
    std::size_t existing;
    bool kept;
  };
  // The first line is 83 bytes: a 22-byte time stamp plus the 61-byte kStartLine. In the last case
  // 40000 - 83 + 10 = 39927 bytes, and 39927 + 83 = 40010 passes the limit, so the file must start
  // over although it is under 40000.
  const Case cases[] = {
      {"at the limit: started anew at once", 40000, false},
      {"past the limit: started anew at once", 52000, false},
      {"small: appended to", 1000, true},
      {"10 bytes short of room for the first line: started anew", 40000 - 83 + 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DriverProcess driver;
    // Exactly c.existing bytes: tildes closed by one line feed, so leftover old text shows up as a
    // '~'.
    std::string old(c.existing - 1, '~');
    old += '\n';
    write_file(driver.log_dir() / "Wexly Desktop.log", old);
    write_file(driver.log_dir() / "wexly.log", old);
    ASSERT_EQ(driver.run({}), 0);
    for (const char* name : {"Wexly Desktop.log", "wexly.log"}) {
      std::string now = read_file(driver.log_dir() / name);
      // Whether appended to or started over, no file may end up above 40000 bytes.
      EXPECT_LE(now.size(), 40000u);
      if (c.kept) {
        // When kept, the old text must still open the file unchanged, with new lines only after
        // it.
        EXPECT_EQ(now.substr(0, old.size()), old) << name;
      } else {
        // Started over: no old byte survives, and the file opens with a fresh log line rather than
        // a fragment.
        EXPECT_EQ(now.find('~'), std::string::npos) << name;
        EXPECT_NE(now.find(kStartLine), std::string::npos) << name;
        EXPECT_EQ(now.substr(0, 1), "[") << name;
      }
    }
  }
}

// Standard output is a pipe with no reader, and the harness restores SIGPIPE's default action in
// the child. The driver must still answer later input and log to its files.
TEST(Logging, AStandardOutputNobodyReadsDoesNotEndTheProgram) {
  DriverProcess driver;
  driver.break_stdout();
  ASSERT_EQ(driver.run({R"({"id":1,"invoke":"log_from_frontend","args":{"level":"info","message":"still here"}})",
                        R"({"id":2,"invoke":"is_debug_mode"})"}),
            0);
  // This answer comes only if the driver survived writing the earlier log line.
  EXPECT_EQ(driver.answer(2)["ok"], false);
  EXPECT_NE(read_file(driver.log_dir() / "wexly.log").find("[Frontend] still here\n"), std::string::npos);
}

// Descriptor 1 starts closed. Since open returns the lowest free descriptor, a file the driver
// opens later could become its standard output.
TEST(Logging, AClosedStandardOutputIsNotReplacedByALogFile) {
  DriverProcess driver;
  driver.close_stdout();
  ASSERT_EQ(driver.run({R"({"id":1,"invoke":"is_debug_mode"})"}), 0);
  EXPECT_EQ(driver.answer(1)["ok"], false);
  // No log line may land in the --out file.
  for (const auto& line : driver.out_text()) EXPECT_EQ(line.find("[wexly_desktop]"), std::string::npos) << line;
  for (const char* name : {"Wexly Desktop.log", "wexly.log"}) {
    std::string log = read_file(driver.log_dir() / name);
    std::size_t first = log.find(kStartLine);
    ASSERT_NE(first, std::string::npos) << name;
    // A log file that held descriptor 1 would get each line twice: once as the file and once as
    // standard output.
    EXPECT_EQ(log.find(kStartLine, first + 1), std::string::npos) << name << ": each line once\n" << log;
  }
}

TEST(Logging, WithoutUsableLogFilesTheProgramStartsWithStandardOutputOnly) {
  struct Case {
    const char* name;
    std::function<void(DriverProcess&)> arrange;
    std::string reason;  // begins the error after the line's head
    // Empty by default; every string ends with the empty string, so the ending check then always
    // passes.
    std::string ending = "";
  };
  const Case cases[] = {
      {"the state folder is a plain file",
       [](DriverProcess& d) {
         write_file(d.root() / "not-a-dir", "x");
         // XDG_STATE_HOME names a plain file, so the log folder beneath it can't be created.
         d.set_env("XDG_STATE_HOME", (d.root() / "not-a-dir").string());
       },
       "cannot create the log directory "},
      {"a log file name is taken by a folder",
       [](DriverProcess& d) { fs::create_directories(d.log_dir() / "wexly.log"); }, "cannot open "},
      // Opening a FIFO for writing would wait for a reader for good, before the window.
      {"wexly.log is a FIFO",
       [](DriverProcess& d) {
         fs::create_directories(d.log_dir());
         // ASSERT_EQ inside a void lambda only leaves the lambda; the case then goes on with a
         // failure recorded.
         ASSERT_EQ(::mkfifo((d.log_dir() / "wexly.log").c_str(), 0600), 0);
       },
       "cannot open ", "wexly.log: not a regular file"},
      {"Wexly Desktop.log is a FIFO",
       [](DriverProcess& d) {
         fs::create_directories(d.log_dir());
         ASSERT_EQ(::mkfifo((d.log_dir() / "Wexly Desktop.log").c_str(), 0600), 0);
       },
       "cannot open ", "Wexly Desktop.log: not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DriverProcess driver;
    c.arrange(driver);
    ASSERT_EQ(driver.run({R"({"id":1,"invoke":"log_from_frontend","args":{"level":"info","message":"hi"}})",
                          R"({"id":2,"invoke":"is_debug_mode"})"}),
              0);
    // The driver must still start and answer, log to standard output only, and write exactly one
    // line to standard error giving the reason.
    EXPECT_EQ(driver.answer(2)["ok"], false);
    EXPECT_NE(driver.stdout_text().find(kStartLine), std::string::npos);
    EXPECT_NE(driver.stdout_text().find("[wexly_desktop][INFO] [Frontend] hi\n"), std::string::npos);
    auto err = split_lines(driver.stderr_text());
    ASSERT_EQ(err.size(), 1u) << driver.stderr_text();
    const std::string head = "log files are off, logging to standard output only: ";
    // rfind from position 0 tests for a prefix: the shared head followed by the case's reason.
    EXPECT_EQ(err[0].rfind(head + c.reason, 0), 0u) << err[0];
    EXPECT_TRUE(err[0].ends_with(c.ending)) << err[0];
    // Wexly Desktop.log may be absent or empty but must hold nothing; logging never goes to one
    // file when the other can't be used.
    EXPECT_FALSE(fs::is_regular_file(driver.log_dir() / "Wexly Desktop.log") &&
                 !read_file(driver.log_dir() / "Wexly Desktop.log").empty());
  }
}

TEST(LogsFolder, OpensTheLogDirectoryAndCreatesItWhenMissing) {
  DriverProcess driver;
  start_synced(driver);
  EXPECT_EQ(invoke(driver, 1, "open_logs_folder")["ok"], nullptr);
  // The folder is removed while the driver runs; the next call must create it again.
  fs::remove_all(driver.log_dir());
  EXPECT_EQ(invoke(driver, 2, "open_logs_folder")["ok"], nullptr);
  EXPECT_TRUE(fs::is_directory(driver.log_dir()));
  fs::remove_all(driver.log_dir());
  // write_file creates the parent folders and puts a plain file where the log folder belongs, so
  // creating the folder must fail.
  write_file(driver.log_dir(), "a file in the way");
  Json blocked = invoke(driver, 3, "open_logs_folder");
  EXPECT_EQ(blocked["err"].get<std::string>().rfind("Failed to create log directory: ", 0), 0u) << blocked.dump();
  // Closing input lets the driver end, and its output is read only after it has.
  driver.close_input();
  ASSERT_EQ(driver.wait(), 0);
  // Each successful call writes one {"open": folder} line before its answer; the failed third call
  // writes none.
  auto lines = driver.out();
  Json opened = {{"open", driver.log_dir().string()}};
  EXPECT_EQ(lines_between(lines, 0, 1), std::vector<Json>{opened});
  EXPECT_EQ(lines_between(lines, 1, 2), std::vector<Json>{opened});
  EXPECT_EQ(lines_between(lines, 2, 3), std::vector<Json>{});
}

TEST(LogsFolder, XdgStateHomeAndOpenFailure) {
  DriverProcess driver;
  fs::path state = driver.root() / "state";
  driver.set_env("XDG_STATE_HOME", state.string());
  // This variable makes the driver's open step fail, and the answer carries the failure text after
  // its prefix.
  driver.set_env("WEXLY_HEADLESS_FAIL", "open");
  ASSERT_EQ(driver.run({R"({"id":1,"invoke":"open_logs_folder"})"}), 0);
  EXPECT_EQ(driver.answer(1)["err"], "Failed to open log directory: headless open failure");
  // With XDG_STATE_HOME set, both log files are created under it in com.wexly.desktop rather than
  // in the home folder.
  EXPECT_TRUE(fs::exists(state / "com.wexly.desktop" / "wexly.log"));
  EXPECT_TRUE(fs::exists(state / "com.wexly.desktop" / "Wexly Desktop.log"));
}

TEST(LaunchAtLogin, SwitchesTheAutostartEntry) {
  DriverProcess driver;
  // Without XDG_CONFIG_HOME, the entry lives in the home folder's .config/autostart.
  fs::path entry = driver.home() / ".config/autostart/wexly-desktop.desktop";
  start_synced(driver);
  EXPECT_EQ(invoke(driver, 1, "get_autostart_enabled")["ok"], false);
  EXPECT_EQ(invoke(driver, 2, "set_autostart_enabled", {{"enabled", true}})["ok"], nullptr);
  EXPECT_EQ(invoke(driver, 3, "get_autostart_enabled")["ok"], true);
  std::string text = read_file(entry);
  EXPECT_NE(text.find("Name=Wexly Desktop\n"), std::string::npos) << text;
  // Exec must name the driver by its canonical path, with any symlinks resolved.
  EXPECT_NE(text.find("Exec=" + fs::canonical(WEXLY_DRIVER_PATH).string() + "\n"), std::string::npos) << text;
  // Enabling again while already enabled is not an error.
  EXPECT_EQ(invoke(driver, 4, "set_autostart_enabled", {{"enabled", true}})["ok"], nullptr);  // again
  // An entry that contains Hidden=true counts as off, even though the file still exists.
  write_file(entry, text + "Hidden=true\n");
  EXPECT_EQ(invoke(driver, 5, "get_autostart_enabled")["ok"], false);
  // Disabling deletes the file; disabling again once it is gone still succeeds.
  EXPECT_EQ(invoke(driver, 6, "set_autostart_enabled", {{"enabled", false}})["ok"], nullptr);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(invoke(driver, 7, "get_autostart_enabled")["ok"], false);
  EXPECT_EQ(invoke(driver, 8, "set_autostart_enabled", {{"enabled", false}})["ok"], nullptr);
  driver.close_input();
  EXPECT_EQ(driver.wait(), 0);
}

TEST(LaunchAtLogin, FailuresCarryTheirTexts) {
  DriverProcess driver;
  fs::path config = driver.root() / "config";
  driver.set_env("XDG_CONFIG_HOME", config.string());
  // The entry's path is a non-empty folder under XDG_CONFIG_HOME, so checking, enabling and
  // disabling must each answer with their own error prefix.
  fs::create_directories(config / "autostart/wexly-desktop.desktop/inside");
  start_synced(driver);
  // True only when the answer has an "err" whose text starts with `prefix`.
  auto starts = [](const Json& answer, const std::string& prefix) {
    return answer.contains("err") && answer["err"].get<std::string>().rfind(prefix, 0) == 0;
  };
  EXPECT_TRUE(starts(invoke(driver, 1, "get_autostart_enabled"), "Failed to check autostart status: "));
  EXPECT_TRUE(starts(invoke(driver, 2, "set_autostart_enabled", {{"enabled", true}}), "Failed to enable autostart: "));
  EXPECT_TRUE(starts(invoke(driver, 3, "set_autostart_enabled", {{"enabled", false}}), "Failed to disable autostart: "));
  driver.close_input();
  EXPECT_EQ(driver.wait(), 0);
}

}  // namespace
}  // namespace wexly::testing
