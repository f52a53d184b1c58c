#include "util/shared.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(Shared, CopiesShareOneValue) {
  wexly::Shared<int> a(1);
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
    LocksInDestructor probe{handle};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(handle.lock().poisoned());
}

}  // namespace
