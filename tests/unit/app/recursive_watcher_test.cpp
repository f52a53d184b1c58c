// The recursive inotify watch when some folders cannot be watched: the
// refusals come from a stand-in for inotify_add_watch, so no test needs a
// second user or a lowered system-wide watch limit.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/recursive_watcher.hpp"
#include "support/log_capture.hpp"

namespace wexly::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A throw-away folder tree and the paths the watcher reported in it.
class RecursiveWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "wexly-watch-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    watcher_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // A watcher whose inotify_add_watch answers `refuse(path)` (an errno, or 0
  // to watch the path for real).
  void make_watcher(std::function<int(const fs::path&)> refuse) {
    auto add = [refuse = std::move(refuse)](int fd, const char* path, std::uint32_t mask) {
      if (int code = refuse(path)) {
        errno = code;
        return -1;
      }
      return ::inotify_add_watch(fd, path, mask);
    };
    auto made = RecursiveWatcher::create(
        [this](const Notification& notification) {
          std::lock_guard<std::mutex> hold(mutex_);
          for (const auto& path : notification.paths) seen_.push_back(path);
          changed_.notify_all();
        },
        add);
    ASSERT_TRUE(made) << made.error();
    watcher_ = std::move(*made);
  }

  // Whether the watcher reported `path` within a few seconds.
  bool reported(const fs::path& path) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, 5s, [&] { return std::find(seen_.begin(), seen_.end(), path) != seen_.end(); });
  }

  static void touch(const fs::path& path) { std::ofstream(path) << "{}\n"; }

  std::vector<std::string> lines_with(const std::string& part) const {
    std::vector<std::string> found;
    for (const auto& line : log_.lines())
      if (line.find(part) != std::string::npos) found.push_back(line);
    return found;
  }

  fs::path root_;
  test::LogCapture log_;
  std::unique_ptr<RecursiveWatcher> watcher_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<fs::path> seen_;
};

TEST_F(RecursiveWatch, WhatARefusedFolderDoesToTheWatch) {
  struct Case {
    const char* name;
    std::string refused;  // relative to the root; "" is the root itself
    int code;
    std::string error;        // of watch(); "" when it succeeds
    std::string logged;       // the one log line's part; "" for none
    std::size_t watched;      // of the root, a and a/b
  };
  const Case cases[] = {
      {"the root", "", EACCES, "cannot watch {root}: Permission denied", "", 0},
      {"a folder below, not readable", "a", EACCES, "", "WARN wexly_desktop::stats::watcher "
                                                        "[stats-watcher] cannot watch {root}/a: Permission denied",
       2},
      {"a folder gone meanwhile", "a", ENOENT, "", "", 2},
      {"a folder made a file meanwhile", "a", ENOTDIR, "", "", 2},
      {"the per-user watch limit", "a", ENOSPC, "", "fs.inotify.max_user_watches", 2},
      {"an unusable descriptor", "a", EBADF, "cannot watch {root}/a: Bad file descriptor", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directories(root_ / "a" / "b");
    test::LogCapture log;
    fs::path refused = c.refused.empty() ? root_ : root_ / c.refused;
    make_watcher([&](const fs::path& path) { return path == refused ? c.code : 0; });
    auto watched = watcher_->watch(root_);
    auto expand = [&](std::string text) {
      if (auto at = text.find("{root}"); at != std::string::npos) text.replace(at, 6, root_.string());
      return text;
    };
    EXPECT_EQ(watched ? "" : watched.error(), expand(c.error));
    EXPECT_EQ(watcher_->watched(), c.watched);
    auto lines = log.lines();
    if (c.logged.empty()) {
      EXPECT_EQ(lines, std::vector<std::string>{});
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find(expand(c.logged)), std::string::npos) << lines[0];
    }
    watcher_.reset();
  }
}

TEST_F(RecursiveWatch, ARefusedFolderIsSkippedOnceAndTheRestStaysLive) {
  fs::create_directories(root_ / "locked");
  fs::create_directories(root_ / "open" / "deep");
  make_watcher([&](const fs::path& path) { return path.filename() == "locked" ? EACCES : 0; });
  ASSERT_TRUE(watcher_->watch(root_));
  EXPECT_EQ(watcher_->watched(), 3u);

  touch(root_ / "open" / "deep" / "a.jsonl");
  EXPECT_TRUE(reported(root_ / "open" / "deep" / "a.jsonl"));

  // Made again, the folder is refused again, but logged only the first time.
  fs::remove(root_ / "locked");
  fs::create_directory(root_ / "locked");
  EXPECT_TRUE(reported(root_ / "locked"));
  // A folder made after it is watched, and so are the files found in it.
  fs::create_directories(root_ / "later");
  touch(root_ / "later" / "b.jsonl");
  EXPECT_TRUE(reported(root_ / "later" / "b.jsonl"));
  EXPECT_EQ(lines_with("cannot watch").size(), 1u);
}

TEST_F(RecursiveWatch, PastTheWatchLimitWhatFitsIsWatchedAndTheLimitLoggedOnce) {
  for (const char* folder : {"a", "b", "c", "d"}) fs::create_directories(root_ / folder);
  int room = 3;  // the root and two folders
  make_watcher([&](const fs::path&) { return room-- > 0 ? 0 : ENOSPC; });
  ASSERT_TRUE(watcher_->watch(root_));
  EXPECT_EQ(watcher_->watched(), 3u);

  // Folders made later do not fit either; the root still reports them.
  for (const char* folder : {"e", "f"}) {
    fs::create_directories(root_ / folder);
    EXPECT_TRUE(reported(root_ / folder));
  }
  touch(root_ / "x.jsonl");
  EXPECT_TRUE(reported(root_ / "x.jsonl"));
  EXPECT_EQ(lines_with("fs.inotify.max_user_watches").size(), 1u);
  EXPECT_EQ(lines_with("cannot watch").size(), 1u);
}

}  // namespace
}  // namespace wexly::app
