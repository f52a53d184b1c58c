// The headless shell's pretend desktop: the monitor, its scale and the
// requests that should fail, taken from the environment.
//
//   WEXLY_HEADLESS_MONITOR  "x,y,width,height" in physical pixels
//                           (default "0,0,1920,1080"; "none": no monitor)
//   WEXLY_HEADLESS_SCALE    scale factor (default 1)
//   WEXLY_HEADLESS_FAIL     comma-separated steps that fail: create,
//                           configure, show, focus, hide, shortcut, monitor,
//                           open
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/shell.hpp"

namespace wexly::platform::headless {

struct Config {
  std::optional<Monitor> monitor = Monitor{0, 0, 1920, 1080, 1.0};
  double scale = 1.0;
  std::set<std::string, std::less<>> failures;

  bool fails(std::string_view step) const { return failures.find(step) != failures.end(); }

  // Reads the three variables; malformed values keep the defaults.
  static Config from_env();
};

}  // namespace wexly::platform::headless
