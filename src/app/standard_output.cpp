#include "app/standard_output.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

namespace wexly::app {
namespace {

// Writes all of `data` unless `fd` fails. A descriptor that a parent left
// non-blocking is waited for rather than given up on.
void write_out(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t put = ::write(fd, data.data(), data.size());
    if (put > 0) {
      data.remove_prefix(static_cast<std::size_t>(put));
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{fd, POLLOUT, 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return;
      if ((ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
    } else {
      return;  // closed or broken: these lines are lost, as with any write
    }
  }
}

}  // namespace

bool OutputQueue::push(std::string line) {
  std::size_t held = held_bytes();
  if (held != 0 && held + line.size() > capacity_) {
    if (!entries_.empty() && entries_.back().left_out != 0) {
      ++entries_.back().left_out;
    } else {
      entries_.push_back({std::string(), 1});
    }
    return false;
  }
  queued_ += line.size();
  entries_.push_back({std::move(line), 0});
  return true;
}

std::vector<OutputQueue::Entry> OutputQueue::take_all() {
  std::vector<Entry> taken(std::make_move_iterator(entries_.begin()), std::make_move_iterator(entries_.end()));
  entries_.clear();
  taken_ += queued_;
  queued_ = 0;
  return taken;
}

void OutputQueue::release_taken() { taken_ = 0; }

struct StandardOutputWriter::State {
  State(int output, std::size_t capacity, LeftOutNote left_out_note)
      : fd(output), note(std::move(left_out_note)), queue(capacity) {}

  void run() {
    std::unique_lock<std::mutex> hold(mutex);
    // Lines left out whose count is not written yet. The count goes where
    // they are missing, once a line gets through again, so the gaps of one
    // stall add up to one count even when they fall into two batches.
    std::uint64_t untold = 0;
    while (true) {
      wake.wait(hold, [this] { return stop || !queue.empty(); });
      if (queue.empty()) break;
      std::vector<OutputQueue::Entry> entries = queue.take_all();
      writing = true;
      hold.unlock();
      std::string text;
      for (const auto& entry : entries) {
        if (entry.left_out != 0) {
          untold += entry.left_out;
          continue;
        }
        if (untold != 0) text += note(std::exchange(untold, 0));
        text += entry.line;
      }
      write_out(fd, text);
      hold.lock();
      queue.release_taken();
      if (untold != 0 && queue.empty()) {
        // The output takes lines again and nothing else waits: say it now.
        hold.unlock();
        write_out(fd, note(std::exchange(untold, 0)));
        hold.lock();
      }
      writing = false;
      idle.notify_all();
    }
    finished = true;
    idle.notify_all();
  }

  const int fd;
  const LeftOutNote note;
  std::mutex mutex;
  std::condition_variable wake, idle;
  OutputQueue queue;
  bool threaded = false;
  bool writing = false;
  bool stop = false;
  bool finished = false;
};

StandardOutputWriter::StandardOutputWriter(int fd, std::size_t capacity, LeftOutNote note)
    : state_(std::make_shared<State>(fd, capacity, std::move(note))) {
  try {
    thread_ = std::thread([state = state_] { state->run(); });
    state_->threaded = true;
  } catch (const std::system_error&) {
    // No thread to be had (the process limit): lines are written as they
    // come, on the thread that logs, as a plain write would.
  }
}

StandardOutputWriter::~StandardOutputWriter() {
  if (!state_->threaded) return;
  bool finished = false;
  {
    std::unique_lock<std::mutex> hold(state_->mutex);
    state_->stop = true;
    state_->wake.notify_all();
    finished = state_->idle.wait_for(hold, kStandardOutputExitWait, [this] { return state_->finished; });
  }
  if (finished) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

void StandardOutputWriter::write(std::string line) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  if (!state_->threaded) {
    write_out(state_->fd, line);
    return;
  }
  state_->queue.push(std::move(line));
  state_->wake.notify_one();
}

bool StandardOutputWriter::flush(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(state_->mutex);
  return state_->idle.wait_for(hold, limit, [this] { return state_->queue.empty() && !state_->writing; });
}

}  // namespace wexly::app
