// Log lines on their way to standard output, which may stop taking data at
// any time (a reader that never reads, a terminal paused with Ctrl-S): a
// bounded queue and a thread of its own that does the waiting, so no thread
// that logs ever waits for it. What does not fit is left out and counted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wexly::app {

// A stalled reader holds at most this much of the program's lines (and a
// line longer than this alone, taken when nothing else waits).
inline constexpr std::size_t kStandardOutputQueueBytes = 16 * 1024;
// How long the end of the process waits for standard output to take what is
// queued.
inline constexpr std::chrono::milliseconds kStandardOutputExitWait{500};

// Lines in order, at most `capacity` bytes of them counting those taken
// and not yet written (a longer line is taken when nothing else is held). A
// line that does not fit is left out; the place where lines were left out
// holds their count.
class OutputQueue {
 public:
  struct Entry {
    std::string line;        // a line, when left_out is 0
    std::uint64_t left_out;  // else: how many lines were left out here
  };

  explicit OutputQueue(std::size_t capacity) : capacity_(capacity) {}

  // True when `line` was queued, false when it was left out.
  bool push(std::string line);
  // Everything queued, in order; the queue is empty after, but what was
  // taken still counts until release_taken().
  std::vector<Entry> take_all();
  // The lines taken last are written (or lost): their room is free again.
  void release_taken();
  bool empty() const { return entries_.empty(); }
  std::size_t held_bytes() const { return queued_ + taken_; }

 private:
  std::size_t capacity_;
  std::size_t queued_ = 0;
  std::size_t taken_ = 0;
  std::deque<Entry> entries_;
};

// The text that stands where `count` lines were left out, one whole line.
using LeftOutNote = std::function<std::string(std::uint64_t count)>;

// Writes the lines it is given to `fd` from a thread of its own. A write
// that fails (a closed reader, a full disk) loses its lines, as a plain
// write would; one that waits holds only that thread.
class StandardOutputWriter {
 public:
  StandardOutputWriter(int fd, std::size_t capacity, LeftOutNote note);
  // Gives what is queued kStandardOutputExitWait to go out; a writer still
  // waiting then is left to the end of the process.
  ~StandardOutputWriter();
  StandardOutputWriter(const StandardOutputWriter&) = delete;
  StandardOutputWriter& operator=(const StandardOutputWriter&) = delete;

  // Never waits for `fd`.
  void write(std::string line);
  // Waits until everything given so far is written, or `limit` passed;
  // true when it was all written.
  bool flush(std::chrono::milliseconds limit);

 private:
  struct State;
  // Shared with the thread, which may outlive the writer while it waits.
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace wexly::app
