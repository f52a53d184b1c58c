// The log lines written while a test runs, for tests that check what the
// program logs.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/log.hpp"

namespace wexly::test {

// Every log line, as "LEVEL target message".
class LogCapture {
 public:
  LogCapture() {
    wexly::log::install([this](wexly::log::Level level, std::string_view target, std::string_view message) {
      static constexpr const char* kNames[] = {"DEBUG", "INFO", "WARN", "ERROR"};
      std::lock_guard<std::mutex> hold(mutex_);
      lines_.push_back(std::string(kNames[static_cast<int>(level)]) + " " + std::string(target) + " " +
                       std::string(message));
    });
  }
  ~LogCapture() { wexly::log::install(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace wexly::test
