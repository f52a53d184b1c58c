/*
 * Checks the worker pools: TaskPool::join runs every queued task even after one throws,
 * TaskPool::create reports threads the system refuses as an error, and NetworkPool gives each task
 * a deadline fixed when it was spawned.
 */
#include "util/task_pool.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>

#include "util/network_pool.hpp"

namespace {

using namespace std::chrono_literals;
using wexly::util::NetworkPool;
using wexly::util::TaskPool;

TEST(TaskPool, JoinRunsEveryQueuedTaskAndAFailingTaskEndsOnlyItself) {
  auto pool = TaskPool::create(1);
  ASSERT_TRUE(pool.ok()) << pool.error();
  // The first task throws; the 50 counting tasks queued behind it on the single worker must still
  // all run.
  std::atomic<int> ran{0};
  (*pool)->spawn([] { throw std::runtime_error("a task's own failure"); });
  for (int i = 0; i < 50; ++i) (*pool)->spawn([&ran] { ++ran; });
  (*pool)->join();
  EXPECT_EQ(ran, 50);
  (*pool)->spawn([&ran] { ++ran; });  // after join nothing runs
  (*pool)->join();
  EXPECT_EQ(ran, 50);
}

// Runs `body` in a child process as an otherwise unused user id whose
// process limit is `limit` (threads count), and returns its exit status, or
// -1 when it did not end within ten seconds.
int exit_status_under_process_limit(rlim_t limit, int (*body)()) {
  constexpr uid_t kUnusedId = 47113;
  pid_t child = ::fork();
  if (child == 0) {
    rlimit cap{limit, limit};
    // The cap is set while still root, and the group id is dropped before the user id because an
    // unprivileged user id can no longer change groups; root itself is exempt from RLIMIT_NPROC,
    // hence the switch.
    if (::setrlimit(RLIMIT_NPROC, &cap) != 0 || ::setresgid(kUnusedId, kUnusedId, kUnusedId) != 0 ||
        ::setresuid(kUnusedId, kUnusedId, kUnusedId) != 0) {
      ::_exit(99);
    }
    ::_exit(body());
  }
  auto give_up = std::chrono::steady_clock::now() + 10s;
  // Polls every 10 ms so a hung child is killed and reaped after ten seconds instead of blocking;
  // a death by signal reads as 128 plus the signal number.
  while (std::chrono::steady_clock::now() < give_up) {
    int raw = 0;
    if (::waitpid(child, &raw, WNOHANG) == child) return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    std::this_thread::sleep_for(10ms);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return -1;
}

TEST(TaskPool, ThreadsTheSystemRefusesAreAnErrorAndTheStartedOnesStop) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as an unused user id";
  struct Case {
    const char* name;
    rlim_t limit;  // the child itself counts as one
  };
  // With limit 1 the child alone fills the allowance, so no thread starts; with 3, two of the
  // eight start before one is refused.
  const Case cases[] = {{"no_thread_at_all", 1}, {"two_of_eight_started", 3}};
  for (const auto& c : cases) {
    // The lambda captures nothing, so it converts to the int (*)() the helper takes; 0 means
    // create failed with EAGAIN's text.
    int status = exit_status_under_process_limit(c.limit, [] {
      auto pool = TaskPool::create(8);
      if (pool.ok()) return 1;
      return pool.error() == "Resource temporarily unavailable" ? 0 : 2;
    });
    EXPECT_EQ(status, 0) << c.name << " (1: started anyway, 2: another text, -1: hung, 134: aborted)";
  }
}

TEST(NetworkPool, ATasksDeadlineCountsFromItsSpawnNotItsStart) {
  auto pool = NetworkPool::create(1, 30s);
  ASSERT_TRUE(pool.ok()) << pool.error();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  (*pool)->spawn([released](wexly::util::http::Deadline) { released.wait(); });

  std::promise<wexly::util::http::Deadline> given;
  auto before = std::chrono::steady_clock::now();
  (*pool)->spawn([&given](wexly::util::http::Deadline deadline) { given.set_value(deadline); });
  auto after = std::chrono::steady_clock::now();
  // The first task holds the only worker for 200 ms, so a deadline taken at start would land about
  // 200 ms past after + 30s and fail the upper bound.
  std::this_thread::sleep_for(200ms);  // the second task waits behind the first
  release.set_value();
  auto deadline = given.get_future().get();
  EXPECT_GE(deadline, before + 30s);
  EXPECT_LE(deadline, after + 30s);
  (*pool)->join();
}

}  // namespace
