/*
 * Tests run_opener and spawn_detached against a shell script placed first on PATH. The address
 * must reach the opener as one unchanged argument, and each exit status or signal must turn into
 * its own error text. Arguments beginning with "-" are refused before anything starts, and a
 * missing program reports the system error. An opener still running after the wait is handed to
 * the callback instead of being waited for; remember records every pid passed to it.
 */
#include "platform/gtk/spawn.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wexly::platform::gtk::run_opener;
using wexly::platform::gtk::spawn_detached;

// A folder on PATH holding a stand-in opener script.
class StandInOpener {
 public:
  explicit StandInOpener(const std::string& script) {
    fs::create_directories(dir_);
    // A /bin/sh line and owner rwx permissions let the script run directly.
    wexly::test::write_all(dir_ / "opener", "#!/bin/sh\n" + script + "\n");
    fs::permissions(dir_ / "opener", fs::perms::owner_all);
  }
  ~StandInOpener() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  StandInOpener(const StandInOpener&) = delete;
  StandInOpener& operator=(const StandInOpener&) = delete;

  fs::path record() const { return dir_ / "argv"; }
  const fs::path& dir() const { return dir_; }

 private:
  static fs::path fresh_dir() {
    static int counter = 0;
    // The pid and a counter give each instance its own folder, within one process and across
    // parallel test processes.
    return fs::temp_directory_path() / ("wexly-opener-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  }
  fs::path dir_ = fresh_dir();
  // dir_ is declared before path_, so the folder name exists when PATH is built from it; /usr/bin
  // and /bin follow so the script still finds its tools.
  wexly::test::ScopedEnv path_{"PATH", (dir_.string() + ":/usr/bin:/bin")};
};

std::vector<pid_t> reaped;
void remember(pid_t pid) { reaped.push_back(pid); }

TEST(RunOpener, TheOpenersExitStatusDecides) {
  struct Case {
    const char* name;
    const char* script;
    std::string error;  // empty: success
  };
  const std::vector<Case> cases = {
      {"exit_0", "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/argv\"", ""},
      {"no_handler", "exit 4", "opener failed with exit status 4 (the action failed)"},
      {"missing_file", "exit 2", "opener failed with exit status 2 (a file named on the command line does not exist)"},
      {"other_code", "exit 9", "opener failed with exit status 9"},
      {"killed", "kill -9 $$", "opener was ended by signal 9 (Killed)"},
  };
  for (const auto& c : cases) {
    StandInOpener opener(c.script);
    reaped.clear();
    // A shell would split on the space and expand $(x) and &, so the recorded line shows the
    // address arrived as a single untouched argument.
    auto status = run_opener("opener", "https://example.test/a b?c=$(x)&d", 5s, remember);
    if (c.error.empty()) {
      ASSERT_TRUE(status.ok()) << c.name << ": " << status.error();
      EXPECT_EQ(wexly::test::read_all(opener.record()), "https://example.test/a b?c=$(x)&d\n") << c.name;
    } else {
      ASSERT_FALSE(status.ok()) << c.name;
      EXPECT_EQ(status.error(), c.error) << c.name;
    }
    EXPECT_TRUE(reaped.empty()) << c.name << ": waited for, so nothing is left to reap";
  }
}

TEST(RunOpener, AnOpenerStillRunningAfterTheWaitHasTakenTheAddress) {
  StandInOpener opener("exec sleep 30");
  reaped.clear();
  // The script outlives the 100 ms wait, so run_opener still succeeds and passes the pid on; the
  // test then kills and reaps it itself.
  auto status = run_opener("opener", "https://example.test/", 100ms, remember);
  ASSERT_TRUE(status.ok()) << status.error();
  ASSERT_EQ(reaped.size(), 1u);
  ::kill(reaped[0], SIGKILL);
  ::waitpid(reaped[0], nullptr, 0);
}

TEST(RunOpener, RefusalsAndStartFailures) {
  StandInOpener opener("touch \"$(dirname \"$0\")/argv\"");
  reaped.clear();
  auto dash = run_opener("opener", "--help", 5s, remember);
  ASSERT_FALSE(dash.ok());
  EXPECT_EQ(dash.error(), "refused to pass an argument beginning with \"-\" to opener (it would be read as an option)");
  auto detached_dash = spawn_detached("opener", "-x", remember);
  ASSERT_FALSE(detached_dash.ok());
  EXPECT_EQ(detached_dash.error(), dash.error());
  // The script would have created argv, so its absence shows neither refused call started it.
  EXPECT_FALSE(fs::exists(opener.record()));

  auto missing = run_opener("no-such-opener-here", "https://example.test/", 5s, remember);
  ASSERT_FALSE(missing.ok());
  // The error is the system's text for a program that cannot be found; nothing was started, so
  // nothing is reaped.
  EXPECT_EQ(missing.error(), "No such file or directory");
  EXPECT_TRUE(reaped.empty());
}

}  // namespace
