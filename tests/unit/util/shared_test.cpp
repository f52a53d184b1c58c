/*
 * Exercises Shared handles: copies reach one value through lock(), a guard left behind by an
 * exception marks the handle poisoned while the value stays readable, and read() passes a const
 * view to a callback and returns its result or a poisoned-lock error.
 */
#include "util/shared.hpp"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <vector>

namespace {

TEST(Shared, CopiesShareOneValue) {
  wexly::Shared<int> a(1);
  // b copies the handle, not the int, so the write through b shows through a.
  auto b = a;
  *b.lock() = 7;
  EXPECT_EQ(*a.lock(), 7);
}

TEST(Shared, AnExceptionLeavingAHolderPoisonsTheHandleForGood) {
  wexly::Shared<int> handle(0);
  try {
    auto guard = handle.lock();
    *guard = 1;
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  auto guard = handle.lock();
  EXPECT_TRUE(guard.poisoned());
  EXPECT_EQ(*guard, 1);  // still reachable
}

TEST(Shared, AGuardMadeDuringUnwindingDoesNotPoison) {
  wexly::Shared<int> handle(0);
  struct LocksInDestructor {
    wexly::Shared<int> h;
    ~LocksInDestructor() { *h.lock() += 1; }
  };
  try {
    // probe holds its own copy of the handle; its destructor locks while the exception unwinds,
    // and the test checks that this leaves the handle unpoisoned.
    LocksInDestructor probe{handle};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(handle.lock().poisoned());
}

// A read cannot leave the value half-changed: one that fails (a copy out of
// memory) fails its call only, and a poisoned handle refuses reads.
TEST(Shared, AFailedReadDoesNotPoisonAndAPoisonedHandleRefusesReads) {
  wexly::Shared<std::vector<int>> handle(std::vector<int>{1, 2, 3});
  EXPECT_THROW(handle.read([](const std::vector<int>&) -> std::vector<int> { throw std::bad_alloc(); }),
               std::bad_alloc);
  auto copy = handle.read([](const std::vector<int>& value) { return value; });
  ASSERT_TRUE(copy.ok());
  EXPECT_EQ(*copy, (std::vector<int>{1, 2, 3}));

  handle.poison();
  auto refused = handle.read([](const std::vector<int>& value) { return value.size(); });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), wexly::kPoisonedLock);
}

}  // namespace
