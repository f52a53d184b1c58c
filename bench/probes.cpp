/*
 * Measures the baselines a bench compares against: a bare stat walk of a projects tree that counts
 * its .jsonl logs, a threaded plain read of a list of files, an inotify counter of file opens,
 * readers of this process's /proc figures, a rerun of this program that reports a child's peak
 * memory on its stdout, a stamp bump and a best-of timer. The walk and the watch both follow the
 * tree of root, project folders and subagents folders; the watch also covers the session folders.
 * OpenCounter needs watch_tree first, then a reset and an opened call around the work being
 * counted.
 */
#include "bench/probes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>
#include <thread>

extern char** environ;

namespace wexly::bench {
namespace fs = std::filesystem;

namespace {

// Calls `each(dir_fd, name)` for every entry of the folder `fd` (which it closes).
template <class F>
void list(int fd, F&& each) {
  // On success fdopendir owns fd and closedir closes it; on failure fd is still this function's to
  // close, so fd is closed on every path.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The callback gets the open folder's descriptor so it can use fstatat and openat relative to
    // it; the name is only valid until the next readdir.
    each(::dirfd(dir), entry->d_name);
  }
  ::closedir(dir);
}

bool jsonl_name(std::string_view name) {
  const auto dot = name.rfind('.');
  // A dot at index 0 is rejected, so a file named just ".jsonl" is not a log; "a.jsonl" counts,
  // "a.jsonl.bak" does not.
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "jsonl";
}

}  // namespace

std::size_t bare_stat_walk(const fs::path& projects_root) {
  std::size_t files = 0;
  const int root = ::open(projects_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return 0;
  list(root, [&](int root_fd, const char* project) {
    struct stat st {};
    // Flag 0 follows symbolic links, so a link to a folder counts as a project.
    if (::fstatat(root_fd, project, &st, 0) != 0 || !S_ISDIR(st.st_mode)) return;
    const int project_fd = ::openat(root_fd, project, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (project_fd < 0) return;
    list(project_fd, [&](int pfd, const char* entry) {
      struct stat est {};
      if (::fstatat(pfd, entry, &est, 0) != 0) return;
      if (S_ISREG(est.st_mode)) {
        if (jsonl_name(entry)) ++files;
        return;
      }
      if (!S_ISDIR(est.st_mode)) return;
      // Session folders themselves are never listed; only their subagents folder is reached,
      // through the relative path "session/subagents".
      const std::string sub = std::string(entry) + "/subagents";
      struct stat sst {};
      if (::fstatat(pfd, sub.c_str(), &sst, 0) != 0 || !S_ISDIR(sst.st_mode)) return;
      const int sub_fd = ::openat(pfd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (sub_fd < 0) return;
      list(sub_fd, [&](int sfd, const char* log) {
        struct stat lst {};
        if (::fstatat(sfd, log, &lst, 0) == 0 && S_ISREG(lst.st_mode) && jsonl_name(log)) ++files;
      });
    });
  });
  return files;
}

std::uint64_t plain_read(const std::vector<fs::path>& files, unsigned threads) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> total{0};
  auto work = [&] {
    std::vector<char> buffer(128 * 1024);
    std::uint64_t mine = 0;
    // The atomic counter hands each thread the next unclaimed index, so each file is read by
    // exactly one thread; a thread stops once its claimed index passes the end.
    for (std::size_t i = next++; i < files.size(); i = next++) {
      const int fd = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
      // A file that cannot be opened is skipped; a read error other than EINTR ends that file with
      // the bytes counted so far.
      if (fd < 0) continue;
      for (;;) {
        const auto n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        mine += static_cast<std::uint64_t>(n);
      }
      ::close(fd);
    }
    // Each thread adds its own sum once, so the shared atomic is touched once per thread, not once
    // per read.
    total += mine;
  };
  // With 0 or 1 threads the work runs on the calling thread.
  if (threads <= 1) {
    work();
  } else {
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
    for (auto& t : pool) t.join();
  }
  return total;
}

OpenCounter::~OpenCounter() {
  if (fd_ >= 0) ::close(fd_);
}

Status OpenCounter::watch_tree(const fs::path& projects_root) {
  // The inotify descriptor is made once and reused by later calls; it is non-blocking, so drain's
  // read fails once the queue is empty instead of waiting.
  if (fd_ < 0) fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return error(std::string("inotify_init1: ") + std::strerror(errno));
  auto add = [&](const fs::path& dir) -> Status {
    if (::inotify_add_watch(fd_, dir.c_str(), IN_OPEN) < 0) {
      return error("inotify_add_watch " + dir.string() + ": " + std::strerror(errno));
    }
    return ok_status();
  };
  if (auto st = add(projects_root); !st) return st;
  std::error_code ec;
  // Iteration errors land in ec and are not checked: a folder that cannot be listed just adds no
  // watches below it.
  for (const auto& project : fs::directory_iterator(projects_root, ec)) {
    if (!project.is_directory(ec)) continue;
    if (auto st = add(project.path()); !st) return st;
    for (const auto& session : fs::directory_iterator(project.path(), ec)) {
      if (!session.is_directory(ec)) continue;
      if (auto st = add(session.path()); !st) return st;
      const auto sub = session.path() / "subagents";
      if (fs::is_directory(sub, ec)) {
        if (auto st = add(sub); !st) return st;
      }
    }
  }
  return ok_status();
}

std::size_t OpenCounter::drain(bool& overflow) {
  std::size_t files = 0;
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const auto n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    for (std::size_t off = 0; off < static_cast<std::size_t>(n);) {
      inotify_event event{};
      // Only the fixed header is copied; event.len name bytes follow it, which is why the offset
      // advances by the header size plus len.
      std::memcpy(&event, buffer + off, sizeof event);
      if (event.mask & IN_Q_OVERFLOW) overflow = true;
      // Listing a watched folder raises IN_OPEN with IN_ISDIR, so those are left out and only file
      // opens count.
      if ((event.mask & IN_OPEN) && !(event.mask & IN_ISDIR)) ++files;
      off += sizeof(inotify_event) + event.len;
    }
  }
  return files;
}

void OpenCounter::reset() {
  if (fd_ < 0) return;
  bool overflow = false;
  // Draining empties the queue, so opened later counts only events after this call; the overflow
  // flag is discarded.
  drain(overflow);
}

Result<std::size_t> OpenCounter::opened() {
  if (fd_ < 0) return error("no folder watched");
  bool overflow = false;
  const auto files = drain(overflow);
  // Overflow means events were lost and the count would be too low, so no figure is given.
  if (overflow) return error("inotify queue overflowed");
  return files;
}

std::uint64_t bytes_read_by_process() {
  // The file holds "key: value" lines, read as pairs; 0 comes back when rchar is not found.
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

std::uint64_t own_peak_memory() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    // The line reads like "VmHWM:  1234 kB", so 1234 KiB becomes 1263616 bytes; other lines are
    // skipped up to 4096 characters.
    if (key == "VmHWM:") {
      std::uint64_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

Result<std::uint64_t> child_peak_memory(const std::vector<std::string>& args) {
  // Both the path and argv[0] are /proc/self/exe, so the child runs this same binary.
  std::vector<std::string> argv_text{"/proc/self/exe"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  // Both ends are close-on-exec; the dup2 copy on stdout is not, so the child keeps only the write
  // end, as its stdout.
  if (::pipe2(out, O_CLOEXEC) != 0) return error(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return error(std::string("posix_spawn: ") + std::strerror(rc));
  }
  std::string text;
  char chunk[256];
  for (;;) {
    const auto n = ::read(out[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return error(std::string("waitpid: ") + std::strerror(errno));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return error("the measuring child failed");
  std::uint64_t bytes = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bytes);
  // from_chars parses from the start and ignores what follows, such as a trailing newline; no
  // digits or a zero figure is an error.
  if (ec != std::errc() || bytes == 0) return error("the measuring child gave no figure");
  (void)end;
  return bytes;
}

Status touch(const fs::path& path) {
  // An explicit, ever-increasing stamp: two touches within one clock tick
  // of the file system must still differ.
  static std::atomic<long> bump{0};
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Each call lands one second later than the last: at time T the calls give T+1, T+2, T+3 and so
  // on.
  now.tv_sec += 1 + bump++;
  // Access and modification times get the same stamp.
  const timespec times[2] = {now, now};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    return error("utimensat " + path.string() + ": " + std::strerror(errno));
  }
  return ok_status();
}

double best_of(unsigned runs, const std::function<void()>& run) {
  // With zero runs the result stays 1e300.
  double best = 1e300;
  for (unsigned r = 0; r < runs; ++r) {
    Stopwatch watch;
    run();
    best = std::min(best, watch.seconds());
  }
  return best;
}

}  // namespace wexly::bench
