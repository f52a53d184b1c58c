// The baselines and counters the bench compares the tracker against, all
// taken in the same run on the same tree.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace wexly::bench {

class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  double seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }

 private:
  std::chrono::steady_clock::time_point start_;
};

// Best (shortest) time of `runs` calls, in seconds.
double best_of(unsigned runs, const std::function<void()>& run);

// The least a walk of ~/.claude/projects can do: list the root, each
// project folder and each subagents folder, and stat every entry (links
// followed), as the tracker's walk must. Returns the number of log files.
std::size_t bare_stat_walk(const std::filesystem::path& projects_root);

// Reads every file whole with plain read() calls into a 128 KiB buffer, as
// `cat` does, on `threads` threads. Returns the bytes read.
std::uint64_t plain_read(const std::vector<std::filesystem::path>& files, unsigned threads);

// Counts files (not folders) opened in the watched folders, through inotify
// IN_OPEN events: no tracing, and it sees every open by any code path.
class OpenCounter {
 public:
  OpenCounter() = default;
  ~OpenCounter();
  OpenCounter(const OpenCounter&) = delete;
  OpenCounter& operator=(const OpenCounter&) = delete;

  // Watches the root, every project folder, every session folder and every
  // subagents folder below it.
  Status watch_tree(const std::filesystem::path& projects_root);
  // Drops the events so far.
  void reset();
  // Files opened since the last reset; an error when the event queue overflowed.
  Result<std::size_t> opened();

 private:
  std::size_t drain(bool& overflow);
  int fd_ = -1;
};

// rchar of /proc/self/io: bytes this process asked read() and friends for.
std::uint64_t bytes_read_by_process();

// This process's peak resident set (VmHWM of /proc/self/status), in bytes.
std::uint64_t own_peak_memory();

// Runs this program again with `args`; the child prints own_peak_memory()
// as its only output, which is returned. (ru_maxrss from wait4 would not
// do: exec records the peak of the address space it replaces, so a spawned
// child's figure includes its parent's.)
Result<std::uint64_t> child_peak_memory(const std::vector<std::string>& args);

// Sets a file's modification time to now (a new stamp, same bytes).
Status touch(const std::filesystem::path& path);

}  // namespace wexly::bench
