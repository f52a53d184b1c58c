// WEXLY_TRY: a success yields its value (also one that can only be moved),
// a failure returns its error text from the caller unchanged, and the
// expression is evaluated once.
#include "util/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using wexly::Result;
using wexly::Status;

Result<int> number(bool ok) {
  if (ok) return 41;
  return wexly::error("no number");
}

Status check(bool ok) {
  if (ok) return wexly::ok_status();
  return wexly::error("check failed");
}

Result<std::unique_ptr<int>> owned(bool ok) {
  if (ok) return std::make_unique<int>(7);
  return wexly::error("nothing owned");
}

// Each path answers a text, so every row compares the same way.
Result<std::string> through_value(bool ok) { return std::to_string(WEXLY_TRY(number(ok)) + 1); }

Result<std::string> through_status(bool ok) {
  WEXLY_TRY(check(ok));
  return std::string("checked");
}

Result<std::string> through_move_only(bool ok) {
  std::unique_ptr<int> value = WEXLY_TRY(owned(ok));
  return std::to_string(*value);
}

Result<std::string> through_named_result(bool ok) {
  Result<int> named = number(ok);
  int value = WEXLY_TRY(named);
  return std::to_string(value);
}

// Another Result type on the way out: only the error text travels.
Result<std::string> through_nested(bool ok) { return std::to_string(WEXLY_TRY(through_value(ok)).size()); }

struct Case {
  const char* name;
  Result<std::string> (*run)(bool);
  bool ok;
  const char* expected;  // the value, or the error text when !ok
};

constexpr Case kCases[] = {
    {"value", through_value, true, "42"},
    {"value_error", through_value, false, "no number"},
    {"status", through_status, true, "checked"},
    {"status_error", through_status, false, "check failed"},
    {"move_only_value", through_move_only, true, "7"},
    {"move_only_error", through_move_only, false, "nothing owned"},
    {"named_result", through_named_result, true, "41"},
    {"named_result_error", through_named_result, false, "no number"},
    {"nested", through_nested, true, "2"},
    {"nested_error", through_nested, false, "no number"},
};

class Try : public testing::TestWithParam<Case> {};

TEST_P(Try, YieldsTheValueOrReturnsTheError) {
  const Case& c = GetParam();
  Result<std::string> result = c.run(c.ok);
  ASSERT_EQ(result.ok(), c.ok);
  EXPECT_EQ(c.ok ? *result : result.error(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Paths, Try, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

TEST(TryOnce, TheExpressionIsEvaluatedOnce) {
  int calls = 0;
  auto counted = [&calls](bool ok) -> Result<int> {
    ++calls;
    return number(ok);
  };
  auto run = [&counted](bool ok) -> Result<int> { return WEXLY_TRY(counted(ok)) * 2; };
  EXPECT_EQ(*run(true), 82);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(run(false).error(), "no number");
  EXPECT_EQ(calls, 2);
}

}  // namespace
