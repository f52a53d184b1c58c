/*
 * Decides when refreshes run: once at start on the caller's thread, every period from a detached
 * timer thread, and after each settled burst of relevant file changes from a second detached
 * thread. The file-system watcher's callback only filters paths and signals a ChangeChannel. The
 * file-event thread waits on that channel, sleeps kChangeSettleTime, drops the signals that came
 * in meanwhile and refreshes once. Nothing here orders the two threads' refreshes against each
 * other.
 */
#include "app/watcher.hpp"

#include <sys/stat.h>

#include <simdjson.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "app/recursive_watcher.hpp"
#include "util/fail_start.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"

namespace wexly::app {
namespace {

namespace fs = std::filesystem;

// Change signals from the watcher's thread to the file-event thread.
class ChangeChannel {
 public:
  // A count rather than a flag: signals sent during a refresh stay counted, so the next receive
  // returns at once and one more refresh follows.
  void send() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      ++pending_;
    }
    ready_.notify_one();
  }

  // Blocks until a signal is there and takes it.
  void receive() {
    std::unique_lock<std::mutex> hold(mutex_);
    // The predicate guards against spurious wakeups.
    ready_.wait(hold, [&] { return pending_ > 0; });
    --pending_;
  }

  // Takes every signal that is already waiting.
  void drain() {
    std::lock_guard<std::mutex> hold(mutex_);
    pending_ = 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::uint64_t pending_ = 0;
};

// fail_start ends the process, so a thread that cannot be made never leaves the watcher half
// started.
[[noreturn]] void spawn_failed(const std::system_error& failure) {
  util::fail_start(std::string("failed to spawn thread: ") + failure.what());
}

}  // namespace

bool is_relevant_change(const std::vector<fs::path>& paths) {
  for (const auto& path : paths) {
    // The last component of "a/b.jsonl/" is "b.jsonl": trailing separators
    // end no name of their own.
    std::string_view text = path.native();
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    std::string name = fs::path(text).filename().string();
    // Names that are not valid UTF-8 are skipped rather than compared.
    if (name.empty() || !simdjson::validate_utf8(name.data(), name.size())) continue;
    if (name == "sessions-index.json") return true;
    // "x.jsonl" matches on its last six characters, and so does a file named just ".jsonl".
    if (name.size() >= 6 && name.compare(name.size() - 6, 6, ".jsonl") == 0) return true;
  }
  return false;
}

Status run_notify_watcher(const Refresh& refresh) {
  auto channel = std::make_shared<ChangeChannel>();
  auto on_change = [channel](const Notification& notification) {
    // Watcher errors are dropped here: they neither refresh nor stop the loop.
    if (notification.error) return;
    if (is_relevant_change(notification.paths)) channel->send();
  };
  auto watcher = WEXLY_TRY(RecursiveWatcher::create(std::move(on_change)));

  // Without a home directory or the folder, nothing is watched and receive waits forever; a folder
  // made later is not picked up, and the timed refresh still runs.
  if (auto home = util::home_dir()) {
    fs::path claude = *home / ".claude";
    struct stat info {};
    if (::stat(claude.c_str(), &info) == 0) WEXLY_TRY(watcher->watch(claude));
  }

  while (true) {
    channel->receive();
    // Sleeping before draining folds every change of the next two seconds into this one refresh.
    std::this_thread::sleep_for(kChangeSettleTime);
    channel->drain();
    refresh();
  }
}

void start_file_watcher(const Refresh& refresh, std::chrono::milliseconds period) {
  refresh();
  try {
    // Each thread keeps its own copy of refresh and is detached, so it outlives this call and is
    // never joined.
    std::thread([refresh, period] {
      while (true) {
        std::this_thread::sleep_for(period);
        refresh();
      }
    }).detach();
    std::thread([refresh] {
      // This returns only on failure; the error is logged, the thread ends, and timed refreshes go
      // on.
      auto failed = run_notify_watcher(refresh);
      if (!failed) log::error(log::kWatcher, "[stats-watcher] notify watcher failed: " + failed.error());
    }).detach();
  } catch (const std::system_error& failure) {
    spawn_failed(failure);
  }
  log::info(log::kWatcher, "[stats-watcher] started");
}

}  // namespace wexly::app
