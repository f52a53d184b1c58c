#include "app/logging.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>

namespace wexly::app {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "wexly-log-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::chrono::system_clock::time_point at(int y, unsigned m, unsigned d, int hh, int mm, int ss, int ms) {
  using namespace std::chrono;
  return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss} + milliseconds{ms};
}

TEST(LogLine, FormatIsUtcWithTargetAndLevelInBrackets) {
  EXPECT_EQ(format_log_line(log::Level::info, log::kWatcher, "[stats-watcher] started", at(2026, 3, 1, 9, 5, 7, 999)),
            "[2026-03-01][09:05:07][wexly_desktop::stats::watcher][INFO] [stats-watcher] started\n");
  EXPECT_EQ(format_log_line(log::Level::error, log::kApp, "a\nb", at(1999, 12, 31, 23, 59, 59, 999)),
            "[1999-12-31][23:59:59][wexly_desktop][ERROR] a\nb\n");
  EXPECT_EQ(format_log_line(log::Level::warn, log::kRanking, "", at(2026, 1, 2, 0, 0, 0, 0)),
            "[2026-01-02][00:00:00][wexly_desktop::stats::ranking][WARN] \n");
}

TEST(LogLine, LocalTimeZoneDoesNotMatter) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  ::setenv("TZ", "Asia/Tokyo", 1);
  ::tzset();
  std::string line = format_log_line(log::Level::info, log::kApp, "m", at(2026, 3, 1, 23, 59, 59, 999));
  if (old) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  EXPECT_EQ(line, "[2026-03-01][23:59:59][wexly_desktop][INFO] m\n");
}

// A line of exactly `length` bytes, line feed included.
std::string line_of(std::size_t length) { return std::string(length - 1, 'x') + "\n"; }

TEST(LogFileRotation, OnWrite) {
  struct Case {
    const char* name;
    std::size_t existing;
    std::size_t line;
    bool started_anew;
  };
  const Case cases[] = {
      {"10 bytes short, 20-byte line: starts anew", kLogFileLimit - 10, 20, true},
      {"20 bytes short, 20-byte line: fills to the limit", kLogFileLimit - 20, 20, false},
      {"empty file, line longer than the limit: written whole", 0, kLogFileLimit + 5, false},
      {"one byte, line longer than the limit: starts anew", 1, kLogFileLimit + 5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path path = dir.path() / "wexly.log";
    std::string before(c.existing, 'o');
    write(path, before);
    auto file = LogFile::open(path);
    ASSERT_TRUE(file) << file.error();
    std::string line = line_of(c.line);
    (*file)->write(line);
    EXPECT_EQ(read(path), c.started_anew ? line : before + line);
    EXPECT_EQ((*file)->counted_size(), read(path).size());
  }
}

TEST(LogFileRotation, AFileAtTheLimitIsStartedAnewAfterAnOverlongLine) {
  TempDir dir;
  fs::path path = dir.path() / "wexly.log";
  auto file = LogFile::open(path);
  ASSERT_TRUE(file);
  std::string huge = line_of(kLogFileLimit + 100);
  (*file)->write(huge);
  EXPECT_EQ(read(path), huge);
  (*file)->write("next\n");
  EXPECT_EQ(read(path), "next\n");
}

TEST(LogFileRotation, AtOpening) {
  struct Case {
    std::size_t existing;
    bool kept;
  };
  for (Case c : {Case{kLogFileLimit, false}, Case{kLogFileLimit + 1000, false}, Case{kLogFileLimit - 1, true},
                 Case{0, true}}) {
    SCOPED_TRACE(c.existing);
    TempDir dir;
    fs::path path = dir.path() / "Wexly Desktop.log";
    write(path, std::string(c.existing, 'o'));
    auto file = LogFile::open(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(read(path).size(), c.kept ? c.existing : 0u);
    EXPECT_EQ((*file)->counted_size(), c.kept ? c.existing : 0u);
  }
}

TEST(Logger, WritesTheSameLinesToBothFilesAndDropsDebug) {
  TempDir dir;
  fs::path logs = dir.path() / "state" / "com.wexly.desktop";
  auto logger = Logger::open(logs, {"Wexly Desktop.log", "wexly.log"});
  ASSERT_TRUE(logger) << logger.error();
  (*logger)->write(log::Level::debug, log::kJsonl, "per-file detail");
  (*logger)->write(log::Level::info, log::kApp, "one");
  (*logger)->write(log::Level::warn, log::kRanking, "two");
  std::string first = read(logs / "Wexly Desktop.log");
  EXPECT_EQ(first, read(logs / "wexly.log"));
  EXPECT_EQ(first.find("per-file detail"), std::string::npos);
  EXPECT_NE(first.find("[wexly_desktop][INFO] one\n"), std::string::npos);
  EXPECT_NE(first.find("[wexly_desktop::stats::ranking][WARN] two\n"), std::string::npos);
}

TEST(Logger, FailsWhenTheDirectoryCannotBeMade) {
  TempDir dir;
  write(dir.path() / "blocker", "a file where a directory should be");
  auto logger = Logger::open(dir.path() / "blocker" / "logs", {"wexly.log"});
  EXPECT_FALSE(logger);
}

TEST(LogDirectory, XdgStateHomeOrHome) {
  const char* old_state = std::getenv("XDG_STATE_HOME");
  const char* old_home = std::getenv("HOME");
  std::string saved_state = old_state ? old_state : "", saved_home = old_home ? old_home : "";
  TempDir home, state;
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
  EXPECT_EQ(log_directory("com.wexly.desktop").value(), state.path() / "com.wexly.desktop");
  ::setenv("XDG_STATE_HOME", "relative/ignored", 1);
  EXPECT_EQ(log_directory("com.wexly.desktop").value(), home.path() / ".local/state/com.wexly.desktop");
  ::unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(log_directory("com.wexly.desktop").value(), home.path() / ".local/state/com.wexly.desktop");
  if (old_state) ::setenv("XDG_STATE_HOME", saved_state.c_str(), 1);
  if (old_home) ::setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace wexly::app
