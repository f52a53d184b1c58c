/*
 * Tests the logging module. format_log_line builds one UTC line with date, time, target and level
 * in brackets and an escaped, length-bounded message. LogFile appends to one file and starts it
 * anew when a write would pass kLogFileLimit. Logger writes each record to several files and to
 * standard output, while install_logging and log_directory choose where the files live. Calls that
 * could block or change process-wide state run in forked children through in_child. It returns the
 * child's text, or nothing on timeout, so a hang fails a test instead of stalling the run.
 */
#include "app/logging.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>

#include "util/file.hpp"

namespace wexly::app {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Owns a fresh temporary folder for one scope. Destruction removes its whole tree and ignores
// errors.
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

// Binary mode, so bytes come back unchanged. A missing file yields an empty string.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write(const fs::path& path, const std::string& text) {
  // Truncates, so the file holds exactly text afterwards.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Runs `body` in a child process and gives back the text it returned, or
// nothing when the child did not end within `limit` (it is then killed): a
// call that blocks fails its test instead of hanging the run.
std::optional<std::string> in_child(const std::function<std::string()>& body,
                                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  // In the child, the body's text is written in full, with short writes retried. The child leaves
  // through _exit, so neither exit handlers nor the test framework's teardown run in the copy.
  int ends[2];
  if (::pipe(ends) != 0) return std::nullopt;
  // A failed fork gives -1. The loop, kill and wait are then skipped, and the result is nothing.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    std::string text = body();
    for (std::size_t done = 0; done < text.size();) {
      ssize_t put = ::write(ends[1], text.data() + done, text.size() - done);
      if (put <= 0) break;
      done += static_cast<std::size_t>(put);
    }
    ::_exit(0);
  }
  ::close(ends[1]);
  std::string text;
  bool ended = false;
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Reads until end of file, which comes once the child's write end closes at exit. Each poll
  // waits only for the time left, so the deadline bounds the whole wait rather than each read.
  while (pid > 0 && !ended) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{ends[0], POLLIN, 0};
    // A poll timeout or interruption loops back to recompute the time left. Once none is left the
    // loop ends unfinished.
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    ssize_t got = ::read(ends[0], buffer, sizeof buffer);
    // Zero means the child closed its end. An error ends the read the same way.
    if (got <= 0) {
      ended = true;
    } else {
      text.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(ends[0]);
  // A child still running at the deadline is killed. Either way it is reaped, so no zombie is left
  // behind.
  if (pid > 0 && !ended) ::kill(pid, SIGKILL);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  if (!ended) return std::nullopt;
  return text;
}

// Bytes a terminal or a log reader would act on: control characters other
// than tab and line feed.
bool has_raw_control(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t' && c != '\n') || byte == 0x7F) return true;
  }
  return false;
}

// Builds a UTC instant from calendar fields through sys_days, independent of the local zone. ms
// lets tests show that milliseconds are dropped: 09:05:07.999 prints as 09:05:07.
std::chrono::system_clock::time_point at(int y, unsigned m, unsigned d, int hh, int mm, int ss, int ms) {
  using namespace std::chrono;
  return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss} + milliseconds{ms};
}

// A line feed in the message becomes \x0a, so one record stays one line. An empty message still
// leaves the space after the level bracket.
TEST(LogLine, FormatIsUtcWithTargetAndLevelInBrackets) {
  EXPECT_EQ(format_log_line(log::Level::info, log::kWatcher, "[stats-watcher] started", at(2026, 3, 1, 9, 5, 7, 999)),
            "[2026-03-01][09:05:07][wexly_desktop::stats::watcher][INFO] [stats-watcher] started\n");
  EXPECT_EQ(format_log_line(log::Level::error, log::kApp, "a\nb", at(1999, 12, 31, 23, 59, 59, 999)),
            "[1999-12-31][23:59:59][wexly_desktop][ERROR] a\\x0ab\n");
  EXPECT_EQ(format_log_line(log::Level::warn, log::kRanking, "", at(2026, 1, 2, 0, 0, 0, 0)),
            "[2026-01-02][00:00:00][wexly_desktop::stats::ranking][WARN] \n");
}

// In a zone ahead of UTC, 23:59:59 UTC falls on the next local day, so a date taken from local
// time would differ. TZ and tzset are restored before the check so later tests see the original
// zone.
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

// A message of up to kMaxLogMessageBytes stays whole. One byte more keeps that many bytes, then an
// ellipsis and the full size, here 8193.
TEST(LogLine, MessagesAreBoundedAndControlCharactersEscaped) {
  const std::string at_bound(kMaxLogMessageBytes, 'b');
  const std::string past_bound(kMaxLogMessageBytes + 1, 'p');
  struct Case {
    const char* name;
    std::string message;
    std::string shown;
  };
  const Case cases[] = {
      {"tab stays, a line feed is escaped", "a\tb\nc", "a\tb\\x0ac"},
      {"C0, escape sequences, carriage return and DEL are escaped", "n\0u\x1b[2J\rr\x7f"s,
       "n\\x00u\\x1b[2J\\x0dr\\x7f"},
      {"UTF-8 stays", "caf\u00e9 \u2713", "caf\u00e9 \u2713"},
      {"a message at the bound stays whole", at_bound, at_bound},
      {"one byte more is cut with its full size",
       past_bound, std::string(kMaxLogMessageBytes, 'p') + "\u2026 [cut: 8193 bytes in all]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_log_line(log::Level::info, log::kApp, c.message, at(2026, 3, 1, 9, 5, 7, 0)),
              "[2026-03-01][09:05:07][wexly_desktop][INFO] " + c.shown + "\n");
  }
}

// A line of exactly `length` bytes, line feed included.
std::string line_of(std::size_t length) { return std::string(length - 1, 'x') + "\n"; }

// The decision comes before the write. A non-empty file whose size plus the line passes
// kLogFileLimit is emptied first: limit-10 plus 20 is limit+10, so it starts anew. limit-20 plus
// 20 reaches the limit exactly and is appended. An empty file takes any line whole. counted_size
// must match the bytes on disk.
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

// After an overlong line the file is above the limit, so the next write, even of five bytes,
// starts it anew.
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

// Opening empties a file at or above the limit and keeps one below it, and counted_size starts
// from what was kept.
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

// The child's 25,000-byte file-size limit lets the 20,000-byte line through and only 5,000 bytes
// of the next. SIGXFSZ is ignored so the short write returns instead of killing the child.
// counted_size must be 25000, what is on disk, not 30000.
TEST(LogFileRotation, CountsWhatReachedTheFileWhenAWriteFailsHalfWay) {
  TempDir dir;
  fs::path path = dir.path() / "wexly.log";
  // The file-size limit of the child makes the second write stop after 5,000 of its bytes.
  auto counted = in_child([&path] {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{25000, 25000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto file = LogFile::open(path);
    if (!file) return file.error();
    (*file)->write(line_of(20000));
    (*file)->write(line_of(10000));
    return std::to_string((*file)->counted_size());
  });
  ASSERT_TRUE(counted);
  EXPECT_EQ(*counted, "25000");
  EXPECT_EQ(read(path).size(), 25000u);
}

// Writes `count` records while `fail` keeps the files in `logs` from taking
// them, then one more after `recover`. Runs in the calling (child) process,
// and gives back what standard error heard and how many records reached
// standard output, or "skip: <why>" when `fail` could not be set up.
std::string log_through_a_failing_disk(const fs::path& logs, const std::function<std::string()>& fail,
                                       const std::function<void()>& recover, int count = 200) {
  // Both pipes are made before the logger opens, so a failure there ends the run as a skip before
  // any streams are redirected.
  int err[2], out[2];
  if (::pipe(err) != 0 || ::pipe(out) != 0) return "skip: no pipe";
  auto logger = Logger::open(logs, {"Wexly Desktop.log", "wexly.log"});
  if (!logger) return "skip: " + logger.error();
  // fail runs after the files are open, so the failures come on writes or reopens, not on opening.
  if (std::string why = fail(); !why.empty()) return "skip: " + why;
  // Both pipes hold far more than this writes, so nothing waits for a reader.
  ::dup2(err[1], STDERR_FILENO);
  ::dup2(out[1], STDOUT_FILENO);
  for (int n = 0; n < count; ++n) (*logger)->write(log::Level::info, log::kApp, "line " + std::to_string(n));
  recover();
  (*logger)->write(log::Level::info, log::kApp, "line after");
  (*logger)->flush_standard_output(std::chrono::seconds(5));
  ::close(err[1]);
  ::close(out[1]);
  ::close(STDERR_FILENO);
  ::close(STDOUT_FILENO);
  // The drains see end of file only because every write end, including the duplicated standard
  // descriptors, was closed above.
  auto drain = [](int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    return text;
  };
  std::string reported = drain(err[0]);
  std::string printed = drain(out[0]);
  std::size_t records = 0;
  // Counts the record prefix. The callers expect count plus the one after recovery, showing
  // standard output got every record while the files failed.
  for (std::size_t at = printed.find("[INFO] line "); at != std::string::npos; at = printed.find("[INFO] line ", at + 1)) {
    ++records;
  }
  return reported + "records on standard output: " + std::to_string(records);
}

// `failure` is what failed on each file: "cannot write to" or "cannot open".
std::string expected_failure_report(const fs::path& logs, const std::string& error_text,
                                    const std::string& failure = "cannot write to", int records = 201) {
  // One failure line per file in the order the logger got its files, then one recovery line per
  // file, then the count. Two failures and two recoveries, however many writes failed.
  std::string text;
  for (const char* name : {"Wexly Desktop.log", "wexly.log"}) {
    text += "log: " + failure + " " + (logs / name).string() + ": " + error_text + "\n";
  }
  for (const char* name : {"Wexly Desktop.log", "wexly.log"}) {
    text += "log: writing to " + (logs / name).string() + " works again\n";
  }
  return text + "records on standard output: " + std::to_string(records);
}

// The child unshares its mount namespace and makes mounts private, so the 64 KiB tmpfs over logs
// stays its own. It fills that to ENOSPC with a filler file, and deleting the filler is the
// recovery.
TEST(LogFileFailures, AFullFileSystemIsReportedOnceAndItsRecoveryOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  TempDir dir;
  fs::path logs = dir.path() / "logs";
  fs::create_directories(logs);
  // Flushes pending standard output before forking, so the child does not carry a copy of the
  // buffer.
  std::fflush(stdout);
  auto reported = in_child([&logs] {
    // A mount of this child's own, gone with it.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", logs.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
      return util::errno_text("skip: cannot mount a small file system");
    }
    const fs::path filler = logs / "filler";
    auto fill = [&filler] {
      int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0) return util::errno_text("cannot make the filler");
      const std::string block(4096, 'f');
      while (::write(fd, block.data(), block.size()) > 0) {
      }
      int full = errno;
      ::close(fd);
      // Set-up succeeds only when the loop stopped for lack of space. Any other errno becomes a
      // skip with its text.
      return full == ENOSPC ? std::string() : "the filler stopped at " + std::string(std::strerror(full));
    };
    return log_through_a_failing_disk(logs, fill, [&filler] { ::unlink(filler.c_str()); });
  });
  ASSERT_TRUE(reported) << "the child waited";
  if (reported->starts_with("skip: ")) GTEST_SKIP() << reported->substr(6);
  EXPECT_EQ(*reported, expected_failure_report(logs, std::strerror(ENOSPC)));
}

// Where no file system can be mounted, the file-size limit fails the writes the same way.
TEST(LogFileFailures, WritesRefusedByTheFileSizeLimitAreReportedOnceAndTheirRecoveryOnce) {
  // A soft file-size limit of 0 fails every write with EFBIG, and SIGXFSZ is ignored. Restoring
  // the saved limit is the recovery. The hard limit stays, so the soft one can be raised again
  // without privilege.
  TempDir dir;
  std::fflush(stdout);
  auto reported = in_child([&dir] {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    auto no_room = [&saved] {
      rlimit none{0, saved.rlim_max};
      return ::setrlimit(RLIMIT_FSIZE, &none) == 0 ? std::string() : util::errno_text("cannot set the limit");
    };
    return log_through_a_failing_disk(dir.path(), no_room, [&saved] { ::setrlimit(RLIMIT_FSIZE, &saved); });
  });
  ASSERT_TRUE(reported) << "the child waited";
  // Unlike the tmpfs test, a skip here fails the test.
  ASSERT_FALSE(reported->starts_with("skip: ")) << *reported;
  EXPECT_EQ(*reported, expected_failure_report(dir.path(), std::strerror(EFBIG)));
}

// A file about to be started anew whose folder is gone: every line's reopen
// fails, and standard error hears of it once.
TEST(LogFileFailures, AReopenThatKeepsFailingIsReportedOnceAndItsRecoveryOnce) {
  TempDir dir;
  fs::path logs = dir.path() / "logs";
  // Both files start 10 bytes short of the limit, so each line forces a reopen. With the folder
  // gone, each reopen fails with ENOENT for all 50 lines. Recreating the folder lets "line after"
  // start each file fresh.
  for (const char* name : {"Wexly Desktop.log", "wexly.log"}) {
    fs::create_directories(logs);
    write(logs / name, std::string(kLogFileLimit - 10, 'o'));
  }
  std::fflush(stdout);
  auto reported = in_child([&logs] {
    auto remove_folder = [&logs] {
      std::error_code ec;
      fs::remove_all(logs, ec);
      return ec ? "cannot remove the folder: " + ec.message() : std::string();
    };
    return log_through_a_failing_disk(logs, remove_folder, [&logs] { fs::create_directories(logs); }, 50);
  });
  ASSERT_TRUE(reported) << "the child waited";
  ASSERT_FALSE(reported->starts_with("skip: ")) << *reported;
  EXPECT_EQ(*reported, expected_failure_report(logs, std::strerror(ENOENT), "cannot open", 51));
  for (const char* name : {"Wexly Desktop.log", "wexly.log"}) {
    std::string now = read(logs / name);
    // The first "] " closes the level bracket, so what follows is the message alone.
    EXPECT_EQ(now.substr(now.find("] ") + 2), "line after\n") << name << ": the file started anew";
  }
}

// When the file's name now holds a directory, the reopen reports "not a regular file" on standard
// error and leaves the directory as it is. The test then frees the name and checks the next write.
TEST(LogFileRotation, TheReopenTakesOnlyARegularFile) {
  TempDir dir;
  fs::path path = dir.path() / "wexly.log";
  write(path, std::string(kLogFileLimit - 10, 'o'));
  auto file = LogFile::open(path);
  ASSERT_TRUE(file);
  fs::remove(path);
  fs::create_directory(path);
  ::testing::internal::CaptureStderr();
  (*file)->write(line_of(20));
  std::string reported = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(reported.find("log: cannot open " + path.string() + ": not a regular file\n"), std::string::npos)
      << reported;
  EXPECT_TRUE(fs::is_directory(path));
  // Once the name is free again the next line starts the file.
  fs::remove(path);
  (*file)->write("back\n");
  EXPECT_EQ(read(path), "back\n");
}

// Each target that is not a regular file must be refused with the same error. Opening runs in a
// child so an open that blocks on a FIFO with no reader fails by timeout. Links are followed
// before the check, so a link to a FIFO or to /dev/null is refused too.
TEST(LogFileOpening, OnlyARegularFileWillDoAndNothingWaits) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"a FIFO without a reader", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a directory", [](const fs::path& p) { fs::create_directory(p); }},
      {"a link to a FIFO", [](const fs::path& p) {
         ASSERT_EQ(::mkfifo((p.string() + ".fifo").c_str(), 0600), 0);
         fs::create_symlink(p.string() + ".fifo", p);
       }},
      {"a character device", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path path = dir.path() / "wexly.log";
    c.make(path);
    auto opened = in_child([&path] {
      auto file = LogFile::open(path);
      return file ? std::string("opened") : file.error();
    });
    ASSERT_TRUE(opened) << "opening waited";
    EXPECT_EQ(*opened, "cannot open " + path.string() + ": not a regular file");
  }
}

// A link to a regular file is followed, and the write appends to the target, keeping its text.
TEST(LogFileOpening, ALinkToARegularFileIsFollowed) {
  TempDir dir;
  write(dir.path() / "elsewhere.log", "kept\n");
  fs::create_symlink(dir.path() / "elsewhere.log", dir.path() / "wexly.log");
  auto file = LogFile::open(dir.path() / "wexly.log");
  ASSERT_TRUE(file) << file.error();
  (*file)->write("more\n");
  EXPECT_EQ(read(dir.path() / "elsewhere.log"), "kept\nmore\n");
}

// A FIFO under either file name fails the whole set-up. It runs in a child so the setenv and any
// logger it installs stay there.
TEST(LogSetUp, AFifoUnderEitherFileNameTurnsTheFilesOff) {
  for (const char* name : {"Wexly Desktop.log", "wexly.log"}) {
    SCOPED_TRACE(name);
    TempDir state;
    fs::path logs = state.path() / "com.wexly.desktop";
    fs::create_directories(logs);
    ASSERT_EQ(::mkfifo((logs / name).c_str(), 0600), 0);
    auto result = in_child([&state] {
      ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
      auto installed = install_logging("Wexly Desktop", "com.wexly.desktop");
      return installed ? std::string("files on") : installed.error();
    });
    ASSERT_TRUE(result) << "the set-up waited";
    EXPECT_EQ(*result, "cannot open " + (logs / name).string() + ": not a regular file");
  }
}

// Standard output is full when the records come and is read again only
// after the process started to end: they still reach it.
TEST(LogSetUp, RecordsQueuedForStandardOutputGoOutBeforeTheProcessEnds) {
  // The pipe is shrunk and filled without blocking, so the child's records cannot go out at once.
  // The child leaves through _exit, which flushes nothing, so the records arrive only if
  // log::finish sent them. The parent waits 200 ms before it starts reading.
  TempDir state;
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  ::fcntl(out[1], F_SETPIPE_SZ, 4096);
  ASSERT_EQ(::fcntl(out[1], F_SETFL, O_NONBLOCK), 0);
  const std::string block(512, 'f');
  std::size_t filled = 0;
  for (ssize_t put; (put = ::write(out[1], block.data(), block.size())) > 0;) filled += static_cast<std::size_t>(put);
  // Back to blocking, so the child's writes wait for the reader instead of failing.
  ASSERT_EQ(::fcntl(out[1], F_SETFL, 0), 0);
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    if (!install_logging("Wexly Desktop", "com.wexly.desktop")) ::_exit(2);
    for (int n = 0; n < 5; ++n) log::info(log::kApp, "queued " + std::to_string(n));
    log::finish();
    ::_exit(0);
  }
  ASSERT_GT(pid, 0);
  ::close(out[1]);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Everything past the filler must match the log file's byte count, and each record must be
  // present.
  EXPECT_EQ(text.size() - std::min(text.size(), filled), read(state.path() / "com.wexly.desktop" / "wexly.log").size());
  for (int n = 0; n < 5; ++n) EXPECT_NE(text.find("[wexly_desktop][INFO] queued " + std::to_string(n) + "\n"), std::string::npos) << n;
}

// Each of three rounds logs a 4 MiB message of NULs, escape sequences, carriage returns and DEL,
// and both files stay within kLogFileLimit. Every output must hold no raw control byte, show the
// escaped start, and report 4194327 bytes: 23 bytes of "[ranking] sync failed: " plus 4194304.
TEST(Logger, AHugeHostileMessageKeepsEveryOutputBoundedAndFreeOfControlBytes) {
  TempDir dir;
  auto logger = Logger::open(dir.path(), {"Wexly Desktop.log", "wexly.log"});
  ASSERT_TRUE(logger) << logger.error();
  // 4 MiB of what a gzip-encoded error body looks like as text: NULs, escape sequences, carriage returns.
  const std::string piece = "\0\x1b]0;owned\x07\x1b[2J\r\x7f\x01zz"s;
  std::string body;
  while (body.size() < (std::size_t{4} << 20)) body += piece;
  // Trims the last partial piece, so the body is exactly 4 MiB.
  body.resize(std::size_t{4} << 20);
  ::testing::internal::CaptureStdout();
  for (int round = 0; round < 3; ++round) {
    (*logger)->write(log::Level::error, log::kRanking, "[ranking] sync failed: " + body);
    for (const char* name : {"Wexly Desktop.log", "wexly.log"}) {
      EXPECT_LE(fs::file_size(dir.path() / name), kLogFileLimit) << name << " after line " << round;
    }
  }
  EXPECT_TRUE((*logger)->flush_standard_output(std::chrono::seconds(5)));
  std::string out = ::testing::internal::GetCapturedStdout();
  for (const std::string& text : {out, read(dir.path() / "Wexly Desktop.log"), read(dir.path() / "wexly.log")}) {
    EXPECT_FALSE(has_raw_control(text));
    EXPECT_NE(text.find("[ERROR] [ranking] sync failed: \\x00\\x1b]0;owned\\x07"), std::string::npos);
    EXPECT_NE(text.find("\u2026 [cut: 4194327 bytes in all]\n"), std::string::npos);
  }
}

// Debug records reach neither file, while info and warn reach both identically. The folder is two
// levels deep and not made beforehand, so open must create it.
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

// A regular file in the path makes the folder impossible to create, so open returns an error.
TEST(Logger, FailsWhenTheDirectoryCannotBeMade) {
  TempDir dir;
  write(dir.path() / "blocker", "a file where a directory should be");
  auto logger = Logger::open(dir.path() / "blocker" / "logs", {"wexly.log"});
  EXPECT_FALSE(logger);
}

// An absolute XDG_STATE_HOME is used with the id appended. A relative or unset one falls back to
// HOME/.local/state/<id>. Variables that had a value before are put back at the end.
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
