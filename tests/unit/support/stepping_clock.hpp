// A stand-in for the clock that http::within reads: every reading is one
// step later than the one before, as if each stage of handling an answer
// (reading it, parsing it) took a step. The steady clock is back once the
// stand-in goes out of scope; one at a time.
#pragma once

#include <atomic>
#include <chrono>

#include "util/http.hpp"

namespace wexly::test {

class SteppingClock {
 public:
  using Deadline = wexly::util::http::Deadline;

  // A step far longer than any loopback request takes, so a deadline made
  // from this clock also leaves the request itself its time.
  explicit SteppingClock(std::chrono::steady_clock::duration step = std::chrono::minutes(1)) {
    start_ = std::chrono::steady_clock::now();
    step_ = step;
    readings_ = 0;
    wexly::util::http::set_within_clock(&read);
  }
  ~SteppingClock() { wexly::util::http::set_within_clock(nullptr); }
  SteppingClock(const SteppingClock&) = delete;
  SteppingClock& operator=(const SteppingClock&) = delete;

  // A deadline that the first `readings` readings are within and every
  // later one is past.
  Deadline deadline_after(int readings) const { return start_ + step_ * readings + step_ / 2; }

 private:
  static Deadline read() { return start_ + step_ * ++readings_; }

  inline static Deadline start_{};
  inline static std::chrono::steady_clock::duration step_{};
  inline static std::atomic<int> readings_{0};
};

}  // namespace wexly::test
