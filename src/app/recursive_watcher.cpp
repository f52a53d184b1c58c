/*
 * Watches a folder tree through one inotify descriptor, with a reading thread that turns kernel
 * events into Notification values for the handler. create opens the inotify descriptor and an
 * eventfd. watch adds the root, walks every folder below it depth first, then starts the thread.
 * The thread polls both descriptors, maps each watch descriptor to its folder through dirs_, and
 * walks any folder that appears. dirs_, warned_folders_ and limit_logged_ are shared between the
 * caller's thread and the reader, so every access holds mutex_. The destructor signals the eventfd
 * and joins the thread before closing either descriptor.
 */
#include "app/recursive_watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "util/file.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace wexly::app {
namespace {

namespace fs = std::filesystem;

// The self events let a watched folder report its own removal or move. The kernel adds IN_IGNORED
// on its own once a watch ends; handle uses it to drop the entry.
constexpr std::uint32_t kMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE |
                                IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;

// Folder names come from whoever writes under the root.
std::string shown(const fs::path& path) { return util::escape_controls(util::cut_text(path.native())); }

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

// Any errno not named here, such as a permission error, counts as refused and skips only that
// folder.
WatchRefusal classify_watch_error(int error_number) {
  switch (error_number) {
    case ENOENT:
    case ENOTDIR:
      return WatchRefusal::vanished;
    case ENOSPC:
    case ENOMEM:
      return WatchRefusal::limit_reached;
    case EBADF:
    case EINVAL:
    case EFAULT:
      return WatchRefusal::broken;
    default:
      return WatchRefusal::refused;
  }
}

Result<std::unique_ptr<RecursiveWatcher>> RecursiveWatcher::create(Handler handler, AddWatch add_watch) {
  int fd = ::inotify_init1(IN_CLOEXEC);
  if (fd < 0) return error(util::errno_text("cannot start inotify"));
  int stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (stop_fd < 0) {
    // The error text is built before close, so close cannot change the errno it reports.
    auto failed = error(util::errno_text("cannot start inotify"));
    ::close(fd);
    return failed;
  }
  if (!add_watch) add_watch = [](int inotify_fd, const char* path, std::uint32_t mask) {
    return ::inotify_add_watch(inotify_fd, path, mask);
  };
  return std::unique_ptr<RecursiveWatcher>(new RecursiveWatcher(fd, stop_fd, std::move(handler), std::move(add_watch)));
}

RecursiveWatcher::RecursiveWatcher(int inotify_fd, int stop_fd, Handler handler, AddWatch add_watch)
    : fd_(inotify_fd), stop_fd_(stop_fd), handler_(std::move(handler)), add_watch_(std::move(add_watch)) {}

RecursiveWatcher::~RecursiveWatcher() {
  if (reader_.joinable()) {
    // Only this write ever adds to the counter, so it cannot overflow.
    std::uint64_t one = 1;
    // A nonzero counter makes the eventfd readable, and the reader returns at its stop check; only
    // a started thread is signalled and joined.
    [[maybe_unused]] ssize_t sent = ::write(stop_fd_, &one, sizeof one);
    reader_.join();
  }
  ::close(stop_fd_);
  ::close(fd_);
}

std::size_t RecursiveWatcher::watched() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return dirs_.size();
}

Status RecursiveWatcher::watch(const fs::path& root) {
  std::vector<fs::path> ignored;
  // A root that is not a folder is watched by itself, as any watcher would;
  // nothing below it can exist.
  struct stat info {};
  // stat follows links, so a root that links to a folder is walked as a folder. IN_ONLYDIR then
  // makes the kernel refuse it if it stopped being a folder meanwhile.
  bool folder = ::stat(root.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  // Any refusal of the root is an error, whatever its errno, unlike the folders below it, which go
  // through add_or_skip.
  if (int failed = add_one(root, folder ? IN_ONLYDIR : 0)) {
    return error("cannot watch " + shown(root) + ": " + std::strerror(failed));
  }
  if (folder) {
    std::vector<fs::path> below;
    list_folder(root, below, ignored);
    // Files found on the first walk go to `ignored` and are dropped, since nothing was reported
    // before the watch began.
    if (auto added = add_folders(std::move(below), ignored); !added) return added;
  }
  try {
    // Events that arrive during the walk wait in the inotify queue until the thread reads them.
    // std::thread throws std::system_error when it cannot start.
    reader_ = std::thread([this] { read_loop(); });
  } catch (const std::system_error& failure) {
    return error(std::string("cannot start the watcher thread: ") + failure.what());
  }
  return ok_status();
}

// 0, or the errno of the refusal.
int RecursiveWatcher::add_one(const fs::path& path, std::uint32_t extra_flags) {
  // errno is read right after the call, before anything can overwrite it. inotify returns the
  // existing descriptor for an inode already watched, so dirs_ keeps one path per descriptor, the
  // latest.
  int wd = add_watch_(fd_, path.c_str(), kMask | extra_flags);
  if (wd < 0) return errno;
  std::lock_guard<std::mutex> hold(mutex_);
  dirs_[wd] = path;
  return 0;
}

Status RecursiveWatcher::add_or_skip(const fs::path& dir) {
  int failed = add_one(dir, IN_ONLYDIR);
  if (failed == 0) return ok_status();
  std::string reason = std::strerror(failed);
  switch (classify_watch_error(failed)) {
    case WatchRefusal::vanished:
      // Its parent's events already tell of the change.
      return ok_status();
    case WatchRefusal::refused: {
      std::unique_lock<std::mutex> hold(mutex_);
      // insert reports false for a folder already warned about, so each folder is logged at most
      // once.
      if (!warned_folders_.insert(dir.native()).second) return ok_status();
      hold.unlock();
      log::warn(log::kWatcher, "[stats-watcher] cannot watch " + shown(dir) + ": " + reason +
                                   "; changes there show at the periodic refresh");
      return ok_status();
    }
    case WatchRefusal::limit_reached: {
      std::unique_lock<std::mutex> hold(mutex_);
      // exchange returns the earlier value, so only the first limit refusal logs. Each branch
      // unlocks before logging, so logging never runs under mutex_.
      if (std::exchange(limit_logged_, true)) return ok_status();
      hold.unlock();
      log::warn(log::kWatcher, "[stats-watcher] cannot watch more folders (" + shown(dir) + ": " + reason +
                                   "; the per-user limit is fs.inotify.max_user_watches); changes in the folders "
                                   "left out show at the periodic refresh");
      return ok_status();
    }
    // Only a broken descriptor reaches the error below and ends the walk.
    case WatchRefusal::broken:
      break;
  }
  return error("cannot watch " + shown(dir) + ": " + reason);
}

// Lists `dir`: its folders (links to folders are not followed) onto
// `folders`, everything else onto `others`. A folder that cannot be listed
// adds nothing.
void RecursiveWatcher::list_folder(const fs::path& dir, std::vector<fs::path>& folders,
                                   std::vector<fs::path>& others) {
  std::unique_ptr<DIR, DirCloser> listing(::opendir(dir.c_str()));
  if (!listing) return;
  while (const dirent* entry = ::readdir(listing.get())) {
    const char* name = entry->d_name;
    // Skips "." and ".." so the walk never loops onto itself or its parent.
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    bool is_folder = entry->d_type == DT_DIR;
    // Some filesystems leave the type out. fstatat without following links keeps a link to a
    // folder among `others`, like DT_LNK.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      is_folder = ::fstatat(::dirfd(listing.get()), name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    }
    (is_folder ? folders : others).push_back(dir / name);
  }
}

// Watches the folders in `pending` and every folder below them; the files
// found on the way are added to `found`, since their own events may have
// come and gone before the watch existed. Folders are taken one at a time
// from the list of paths, so neither a deep tree nor a wide one holds more
// than one listing open.
Status RecursiveWatcher::add_folders(std::vector<fs::path> pending, std::vector<fs::path>& found) {
  while (!pending.empty()) {
    // Taking from the back makes the walk depth first, and the folders a listing adds go onto the
    // same stack.
    fs::path dir = std::move(pending.back());
    pending.pop_back();
    if (auto added = add_or_skip(dir); !added) return added;
    list_folder(dir, pending, found);
  }
  return ok_status();
}

void RecursiveWatcher::read_loop() {
  // 64 KiB aligned for inotify_event, so the casts below read whole records.
  alignas(inotify_event) char buffer[64 * 1024];
  pollfd waits[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  while (true) {
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      handler_(Notification{{}, util::errno_text("inotify read failed")});
      return;
    }
    // The stop signal wins even when events are still waiting.
    if (waits[1].revents != 0) return;
    if (waits[0].revents == 0) continue;
    ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      handler_(Notification{{}, util::errno_text("inotify read failed")});
      return;
    }
    for (char* at = buffer; at < buffer + got;) {
      auto* event = reinterpret_cast<inotify_event*>(at);
      // Each record is the fixed header plus `len` bytes of padded name; with a len of 16, the
      // next record starts sizeof(inotify_event) + 16 bytes further on.
      at += sizeof(inotify_event) + event->len;
      handle(*event);
    }
  }
}

void RecursiveWatcher::handle(const inotify_event& event) {
  if (event.mask & IN_Q_OVERFLOW) {
    // Events were lost, so the handler gets an error with no paths.
    handler_(Notification{{}, "inotify event queue overflowed"});
    return;
  }
  fs::path dir;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = dirs_.find(event.wd);
    // Events for a descriptor no longer in dirs_ are dropped.
    if (found == dirs_.end()) return;
    dir = found->second;
    if (event.mask & IN_IGNORED) {
      dirs_.erase(found);
      return;
    }
  }
  Notification notification;
  // The name is NUL-padded, so the string stops at its first NUL; with no name the event concerns
  // the watched path itself.
  fs::path path = event.len > 0 ? dir / std::string(event.name) : dir;
  notification.paths.push_back(path);
  if ((event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO))) {
    // A failed walk of the new folder goes out as its own error notification before the event
    // itself, which still carries whatever files were found.
    if (auto added = add_folders({path}, notification.paths); !added) handler_(Notification{{}, added.error()});
  }
  handler_(notification);
}

}  // namespace wexly::app
