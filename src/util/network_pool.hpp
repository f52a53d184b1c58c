// Where requests to the ranking service run: a small pool of its own, apart
// from the page's other asynchronous commands, so a service that accepts
// and never answers holds up no window command.
//
// A request's time limit counts from the moment its task is queued: each
// task gets that deadline, so time spent waiting for a free worker is taken
// off the request's own time, and every call answers within the limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

#include "util/http.hpp"
#include "util/result.hpp"
#include "util/task_pool.hpp"

namespace wexly::util {

class NetworkPool {
 public:
  // Enough for the page's load (its ranking, the leaderboard), a name save
  // and the sync at once; more calls wait their turn within their limit.
  static constexpr std::size_t kDefaultThreads = 4;

  static Result<std::unique_ptr<NetworkPool>> create(std::size_t threads = kDefaultThreads,
                                                     std::chrono::milliseconds limit = http::kRequestTimeLimit) {
    std::unique_ptr<TaskPool> pool = WEXLY_TRY(TaskPool::create(threads));
    return std::unique_ptr<NetworkPool>(new NetworkPool(std::move(pool), limit));
  }

  // Queues `task`; it receives the deadline of a request made now.
  void spawn(std::function<void(http::Deadline)> task) {
    http::Deadline deadline = std::chrono::steady_clock::now() + limit_;
    pool_->spawn([task = std::move(task), deadline] { task(deadline); });
  }

  void join() { pool_->join(); }

 private:
  NetworkPool(std::unique_ptr<TaskPool> pool, std::chrono::milliseconds limit) : pool_(std::move(pool)), limit_(limit) {}

  std::unique_ptr<TaskPool> pool_;
  std::chrono::milliseconds limit_;
};

}  // namespace wexly::util
