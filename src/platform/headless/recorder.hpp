// Where the headless shell writes what it was asked to do: one JSON object
// per line, in the order the requests were carried out.
#pragma once

#include <string_view>

namespace wexly::platform::headless {

class Recorder {
 public:
  virtual ~Recorder() = default;
  // Writes one line (the newline is added); safe from any thread.
  virtual void write_line(std::string_view json) = 0;
  // Makes every line written so far durable before the process ends.
  virtual void flush() = 0;
};

}  // namespace wexly::platform::headless
