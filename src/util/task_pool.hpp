// The asynchronous task runtime: a fixed set of worker threads that run
// queued tasks in order of arrival. The program keeps two: one for the
// page's asynchronous commands, one for requests to the ranking service
// (util/network_pool.hpp), so that a slow service never holds up the rest.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "util/result.hpp"

namespace wexly::util {

class TaskPool {
 public:
  // max(2, hardware threads).
  static std::size_t default_size();

  // Starts `threads` workers (at least one). When the system refuses a
  // thread, the workers already started are stopped again and the error is
  // the system's text.
  static Result<std::unique_ptr<TaskPool>> create(std::size_t threads = default_size());

  ~TaskPool();  // join()
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues `task` for a worker; nothing waits for it. A failure escaping a
  // task ends that task only. After join() nothing more runs.
  void spawn(std::function<void()> task);

  // Runs every queued task to its end, then stops the workers (tests and
  // orderly exits). Never from one of the pool's own tasks: that worker
  // cannot wait for itself, and the pool must not be destroyed under it.
  void join();

 private:
  TaskPool() = default;
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool closing_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace wexly::util
