// A recursive inotify watch of one folder tree: every folder below the root
// is watched, and folders that appear later are added as they come. A folder
// that cannot be watched costs only its own live updates, never the others'.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "util/result.hpp"

struct inotify_event;

namespace wexly::app {

// What the watcher hands its handler: the paths of one event, or an error.
struct Notification {
  std::vector<std::filesystem::path> paths;
  std::optional<std::string> error;
};

// What a refused inotify_add_watch means for the watch, by its errno.
enum class WatchRefusal {
  vanished,       // the folder went or became something else meanwhile: nothing to watch
  refused,        // this folder only (its permissions, a name too long): skipped
  limit_reached,  // the per-user watch limit or kernel memory: no folder fits now
  broken,         // the inotify descriptor itself is unusable: the watch stops
};
WatchRefusal classify_watch_error(int error_number);

class RecursiveWatcher {
 public:
  using Handler = std::function<void(const Notification&)>;
  // inotify_add_watch's form: a watch descriptor, or -1 with errno set.
  using AddWatch = std::function<int(int inotify_fd, const char* path, std::uint32_t mask)>;

  // `add_watch` stands in for inotify_add_watch when given (tests make it
  // fail); the handler runs on the watcher's own thread.
  static Result<std::unique_ptr<RecursiveWatcher>> create(Handler handler, AddWatch add_watch = {});

  // Stops the reading thread and closes the descriptors.
  ~RecursiveWatcher();
  RecursiveWatcher(const RecursiveWatcher&) = delete;
  RecursiveWatcher& operator=(const RecursiveWatcher&) = delete;

  // Watches `root` (and, for a folder, everything below it) and starts the
  // reading thread. Fails when the root itself cannot be watched; folders
  // below it that cannot be are skipped and logged.
  Status watch(const std::filesystem::path& root);

  // How many folders (or the one plain file) are watched now.
  std::size_t watched() const;

 private:
  RecursiveWatcher(int inotify_fd, int stop_fd, Handler handler, AddWatch add_watch);

  int add_one(const std::filesystem::path& path, std::uint32_t extra_flags);
  Status add_or_skip(const std::filesystem::path& dir);
  static void list_folder(const std::filesystem::path& dir, std::vector<std::filesystem::path>& folders,
                          std::vector<std::filesystem::path>& others);
  Status add_folders(std::vector<std::filesystem::path> pending, std::vector<std::filesystem::path>& found);
  void read_loop();
  void handle(const inotify_event& event);

  int fd_;
  int stop_fd_;  // an eventfd that tells the reading thread to end
  Handler handler_;
  AddWatch add_watch_;
  mutable std::mutex mutex_;
  std::unordered_map<int, std::filesystem::path> dirs_;
  // Logged once each, so a folder that keeps coming back refused, or a tree
  // past the watch limit, does not fill the log.
  std::unordered_set<std::string> warned_folders_;
  bool limit_logged_ = false;
  std::thread reader_;
};

}  // namespace wexly::app
