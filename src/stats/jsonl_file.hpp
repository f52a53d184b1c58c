// Reading whole log files into tallies, through a fixed buffer, one line at
// a time; and reading many files on a few threads.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "stats/jsonl_line.hpp"
#include "stats/jsonl_rules.hpp"
#include "stats/jsonl_tally.hpp"

namespace wexly::stats::jsonl {

struct LogToRead {
  const std::string* path;
  std::string session_id;
  bool is_main = true;
  std::uint64_t size = 0;  // from the stamp; only orders the work
};

// Real lines reach several MB (pasted images in base64); a longer line is
// skipped as unreadable, so one line never costs more than this bound.
inline constexpr std::size_t kLongestLine = std::size_t{64} << 20;

// A gathered line in an anonymous mapping of its own: it grows by remapping
// (no second copy while it grows) and its memory goes back to the system
// at once when released, whichever thread's allocator would have kept it.
class LineBuffer {
 public:
  LineBuffer() = default;
  ~LineBuffer() { release(); }
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;

  // Appends `size` bytes and keeps `padding` readable bytes after them;
  // throws std::bad_alloc when the memory cannot be had.
  void append(const char* data, std::size_t size, std::size_t padding);
  void clear() { size_ = 0; }
  void release();

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

class FileReader {
 public:
  // `longest_line` is the bound above; tests pass a smaller one.
  explicit FileReader(std::size_t longest_line = kLongestLine);

  // The tally of the file at `path`. A file that cannot be opened, or that
  // is not a regular file (a FIFO, a device, a folder), gives the empty
  // tally (no session id, not a main session). A read error ends the file:
  // the lines read before it count, the unfinished one does not.
  SessionStats read(const std::string& path, std::string session_id, bool is_main);

 private:
  void read_lines(int fd);
  void line(const char* data, std::size_t size);
  void gather(const char* data, std::size_t size);
  void end_long_line();
  void release_long_line();
  void report_skipped_line();

  std::size_t longest_line_;
  const std::string* path_ = nullptr;  // of the file being read
  bool reported_long_ = false;         // a skipped line was logged for this file
  bool skipping_ = false;              // the unfinished line is past the bound
  std::vector<char> buffer_;           // kBufferSize bytes plus the parser's padding
  LineBuffer long_line_;               // a line longer than the buffer, gathered whole
  // Held while a line past what a reader keeps is gathered and parsed: at
  // most one such line is in memory at a time, whatever the number of readers.
  std::unique_lock<std::mutex> large_line_;
  LineReader lines_;
  TallyBuilder tally_;
};

// Reads every log on up to `workers` threads (the calling thread alone, with
// `own`, when that is 1 or there is one file; otherwise the calling thread
// uses `own` and the others readers of their own). The result is in the
// order of `logs` and the same whatever the number of threads.
std::vector<SessionStats> read_logs(const std::vector<LogToRead>& logs, unsigned workers, FileReader& own);

}  // namespace wexly::stats::jsonl
