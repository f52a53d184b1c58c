// Reading changed logs on a few threads. Each file's tally depends on that
// file alone, so reading in parallel and storing each tally at its file's
// place gives exactly the sequential result.
#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <numeric>
#include <system_error>
#include <thread>

#include "stats/jsonl_file.hpp"

namespace wexly::stats::jsonl {

std::vector<SessionStats> read_logs(const std::vector<LogToRead>& logs, unsigned workers, FileReader& own) {
  std::vector<SessionStats> tallies(logs.size());
  std::size_t threads = std::min<std::size_t>(std::max(workers, 1u), logs.size());
  if (threads <= 1) {
    for (std::size_t i = 0; i < logs.size(); ++i) tallies[i] = own.read(*logs[i].path, logs[i].session_id, logs[i].is_main);
    return tallies;
  }

  // Largest files first, so no thread is left with a big one at the end.
  std::vector<std::size_t> order(logs.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return logs[a].size > logs[b].size; });

  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  auto work = [&](FileReader* given) {
    try {
      std::unique_ptr<FileReader> made;
      if (given == nullptr) made = std::make_unique<FileReader>();
      FileReader& reader = given != nullptr ? *given : *made;
      for (std::size_t k = next.fetch_add(1); k < order.size(); k = next.fetch_add(1)) {
        const LogToRead& log = logs[order[k]];
        tallies[order[k]] = reader.read(*log.path, log.session_id, log.is_main);
      }
    } catch (...) {
      // Out of memory or the like: stop handing out work and report it on
      // the calling thread.
      next.store(order.size());
      std::lock_guard<std::mutex> hold(failure_mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  for (std::size_t i = 1; i < threads; ++i) {
    try {
      pool.emplace_back(work, nullptr);
    } catch (const std::system_error&) {
      break;  // no more threads: the ones started, and this one, do the rest
    }
  }
  work(&own);
  for (auto& thread : pool) thread.join();
  if (failure) std::rethrow_exception(failure);
  return tallies;
}

}  // namespace wexly::stats::jsonl
