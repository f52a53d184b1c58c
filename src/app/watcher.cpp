#include "app/watcher.hpp"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <simdjson.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "util/fail_start.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"

namespace wexly::app {
namespace {

namespace fs = std::filesystem;

std::string os_error(int code) { return std::error_code(code, std::generic_category()).message(); }

// What the file-system watcher hands its handler: the paths of one event, or
// an error.
struct Notification {
  std::vector<fs::path> paths;
  std::optional<std::string> error;
};

// A recursive inotify watch: every directory below the root is watched, and
// directories that appear later are added as they come. The handler runs on
// the watcher's own thread.
class RecursiveWatcher {
 public:
  using Handler = std::function<void(const Notification&)>;

  static Result<std::unique_ptr<RecursiveWatcher>> create(Handler handler) {
    int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0) return error("cannot start inotify: " + os_error(errno));
    return std::unique_ptr<RecursiveWatcher>(new RecursiveWatcher(fd, std::move(handler)));
  }

  ~RecursiveWatcher() {
    // A running watcher lives as long as its loop, which never ends; closing
    // the descriptor under its reader would only race it.
    if (reader_.joinable()) {
      reader_.detach();
    } else {
      ::close(fd_);
    }
  }

  RecursiveWatcher(const RecursiveWatcher&) = delete;
  RecursiveWatcher& operator=(const RecursiveWatcher&) = delete;

  Status watch(const fs::path& root) {
    std::vector<fs::path> ignored;
    // A root that is not a directory is watched by itself, as any watcher
    // would; nothing below it can exist.
    std::error_code ec;
    Status added = fs::is_directory(root, ec) ? add_tree(root, ignored) : add_one(root, 0);
    if (!added) return added;
    try {
      reader_ = std::thread([this] { read_loop(); });
    } catch (const std::system_error& failure) {
      return error(std::string("cannot start the watcher thread: ") + failure.what());
    }
    return ok_status();
  }

 private:
  static constexpr std::uint32_t kMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                         IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;

  RecursiveWatcher(int fd, Handler handler) : fd_(fd), handler_(std::move(handler)) {}

  Status add_one(const fs::path& dir, std::uint32_t extra_flags = IN_ONLYDIR) {
    int wd = inotify_add_watch(fd_, dir.c_str(), kMask | extra_flags);
    if (wd < 0) return error("cannot watch " + dir.string() + ": " + os_error(errno));
    std::lock_guard<std::mutex> hold(mutex_);
    dirs_[wd] = dir;
    return ok_status();
  }

  // Watches `root` and every directory below it; the files found on the way
  // are added to `found`, since their own events may have come and gone
  // before the watch existed.
  Status add_tree(const fs::path& root, std::vector<fs::path>& found) {
    if (auto added = add_one(root); !added) return added;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) {
        if (auto added = add_one(it->path()); !added) return added;
      } else {
        found.push_back(it->path());
      }
    }
    return ok_status();
  }

  void read_loop() {
    alignas(inotify_event) char buffer[64 * 1024];
    while (true) {
      ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        handler_(Notification{{}, "inotify read failed: " + os_error(errno)});
        return;
      }
      for (char* at = buffer; at < buffer + got;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        at += sizeof(inotify_event) + event->len;
        handle(*event);
      }
    }
  }

  void handle(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      handler_(Notification{{}, "inotify event queue overflowed"});
      return;
    }
    fs::path dir;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      auto found = dirs_.find(event.wd);
      if (found == dirs_.end()) return;
      dir = found->second;
      if (event.mask & IN_IGNORED) {
        dirs_.erase(found);
        return;
      }
    }
    Notification notification;
    fs::path path = event.len > 0 ? dir / std::string(event.name) : dir;
    notification.paths.push_back(path);
    if ((event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO))) {
      if (auto added = add_tree(path, notification.paths); !added) {
        handler_(Notification{{}, added.error()});
      }
    }
    handler_(notification);
  }

  int fd_;
  Handler handler_;
  std::mutex mutex_;
  std::unordered_map<int, fs::path> dirs_;
  std::thread reader_;
};

// Change signals from the watcher's thread to the file-event thread.
class ChangeChannel {
 public:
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
    if (name.empty() || !simdjson::validate_utf8(name.data(), name.size())) continue;
    if (name == "sessions-index.json") return true;
    if (name.size() >= 6 && name.compare(name.size() - 6, 6, ".jsonl") == 0) return true;
  }
  return false;
}

Status run_notify_watcher(const Refresh& refresh) {
  auto channel = std::make_shared<ChangeChannel>();
  auto on_change = [channel](const Notification& notification) {
    if (notification.error) return;
    if (is_relevant_change(notification.paths)) channel->send();
  };
  auto watcher = WEXLY_TRY(RecursiveWatcher::create(std::move(on_change)));

  if (auto home = util::home_dir()) {
    fs::path claude = *home / ".claude";
    struct stat info {};
    if (::stat(claude.c_str(), &info) == 0) WEXLY_TRY(watcher->watch(claude));
  }

  while (true) {
    channel->receive();
    std::this_thread::sleep_for(kChangeSettleTime);
    channel->drain();
    refresh();
  }
}

void start_file_watcher(const Refresh& refresh, std::chrono::milliseconds period) {
  refresh();
  try {
    std::thread([refresh, period] {
      while (true) {
        std::this_thread::sleep_for(period);
        refresh();
      }
    }).detach();
    std::thread([refresh] {
      auto failed = run_notify_watcher(refresh);
      if (!failed) log::error(log::kWatcher, "[stats-watcher] notify watcher failed: " + failed.error());
    }).detach();
  } catch (const std::system_error& failure) {
    spawn_failed(failure);
  }
  log::info(log::kWatcher, "[stats-watcher] started");
}

}  // namespace wexly::app
