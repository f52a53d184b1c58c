// How a start that cannot go on ends: one line on standard error and
// status 101, without unwinding (other threads may hold shared state).
#pragma once

#include <string_view>

namespace wexly::util {

inline constexpr int kFailedStartStatus = 101;

// Writes `message` and a line feed to standard error, flushes both standard
// streams and ends the process with kFailedStartStatus.
[[noreturn]] void fail_start(std::string_view message);

}  // namespace wexly::util
