/*
 * Reads the headless shell's settings from three environment variables, each parsed on its own so
 * that a malformed value leaves its default in place. Small helpers split on a separator, trim
 * spaces and tabs, and parse a whole 32-bit integer or a positive finite double. from_env combines
 * them and copies the scale onto the monitor last.
 */
#include "platform/headless/config.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace wexly::platform::headless {
namespace {

// Empty pieces are kept: "a,,b" gives three parts and "" gives one empty part, which callers trim
// or reject.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<std::int32_t> to_int(std::string_view text) {
  text = trim(text);
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing text or a value outside int32 fails: "12px" and "3000000000" both give nullopt.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> to_double(std::string_view text) {
  // Copied because strtod needs a terminated string, which a view need not be.
  std::string copy(trim(text));
  if (copy.empty()) return std::nullopt;
  char* end = nullptr;
  double value = std::strtod(copy.c_str(), &end);
  // Partial parses, infinity, NaN, zero and negatives are refused, so "0" or "1.5x" keep a scale
  // of 1.
  if (end != copy.c_str() + copy.size() || !std::isfinite(value) || value <= 0) return std::nullopt;
  return value;
}

}  // namespace

Config Config::from_env() {
  Config config;
  if (const char* scale = std::getenv("WEXLY_HEADLESS_SCALE")) {
    if (auto value = to_double(scale)) config.scale = *value;
  }
  if (const char* monitor = std::getenv("WEXLY_HEADLESS_MONITOR")) {
    if (trim(monitor) == "none") {
      config.monitor.reset();
    } else if (auto parts = split(monitor, ','); parts.size() == 4) {
      auto x = to_int(parts[0]), y = to_int(parts[1]), w = to_int(parts[2]), h = to_int(parts[3]);
      if (x && y && w && h) config.monitor = Monitor{*x, *y, *w, *h, 1.0};
    }
  }
  // Runs after both variables are read, so a parsed or default monitor always carries the
  // configured scale.
  if (config.monitor) config.monitor->scale = config.scale;
  if (const char* fail = std::getenv("WEXLY_HEADLESS_FAIL")) {
    for (auto step : split(fail, ',')) {
      // Empty entries, as in "show,,focus", are skipped; repeated steps collapse in the set.
      if (!trim(step).empty()) config.failures.emplace(trim(step));
    }
  }
  return config;
}

}  // namespace wexly::platform::headless
