/*
 * Runs tasks on a fixed set of worker threads that share one mutex-guarded queue and a closing
 * flag. spawn appends a task and wakes one worker; each worker takes the front task under the lock
 * and runs it outside the lock. join sets the flag and wakes every worker, and the workers drain
 * the queue before they exit; then join waits for them.
 */
#include "util/task_pool.hpp"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

namespace wexly::util {

std::size_t TaskPool::default_size() { return std::max(2u, std::thread::hardware_concurrency()); }

Result<std::unique_ptr<TaskPool>> TaskPool::create(std::size_t threads) {
  std::size_t wanted = std::max<std::size_t>(threads, 1);
  std::unique_ptr<TaskPool> pool;
  try {
    pool.reset(new TaskPool());
    pool->workers_.reserve(wanted);
    // Each worker holds a raw pointer to the pool, while the unique_ptr owns it. If a later thread
    // cannot start, destroying the pool joins the workers that already started.
    for (std::size_t i = 0; i < wanted; ++i) pool->workers_.emplace_back([raw = pool.get()] { raw->work(); });
  } catch (const std::system_error& failure) {
    return error(failure.code().message());  // the destructor stops the started ones
  } catch (const std::bad_alloc&) {
    return error("out of memory");
  }
  return pool;
}

TaskPool::~TaskPool() { join(); }

void TaskPool::spawn(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // A task spawned after join() is dropped without running.
    if (closing_) return;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void TaskPool::join() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) {
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
  }
}

void TaskPool::work() {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      wake_.wait(hold, [this] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;  // closing, and nothing left to run
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (...) {
      // The task's own failure; the worker carries on with the next one.
    }
  }
}

}  // namespace wexly::util
