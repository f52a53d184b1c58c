// Counter arithmetic that stops at the largest value instead of wrapping,
// so a huge total never turns small.
#pragma once

#include <cstdint>
#include <limits>

namespace wexly::util {

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return b > kMax - a ? kMax : a + b;
}

constexpr std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t factor) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return factor != 0 && a > kMax / factor ? kMax : a * factor;
}

}  // namespace wexly::util
