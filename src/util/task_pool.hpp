// The asynchronous task runtime: one thread pool for the page's asynchronous
// commands and the background sync.
#pragma once

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <functional>
#include <thread>
#include <utility>

namespace wexly::util {

class TaskPool {
 public:
  explicit TaskPool(std::size_t threads = std::max(2u, std::thread::hardware_concurrency())) : pool_(threads) {}

  // Runs `task` on a worker; nothing waits for it.
  void spawn(std::function<void()> task) { asio::post(pool_, std::move(task)); }

  // Waits until every queued task has finished (tests and orderly exits).
  void join() { pool_.join(); }

 private:
  asio::thread_pool pool_;
};

}  // namespace wexly::util
