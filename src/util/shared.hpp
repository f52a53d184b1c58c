// A shared, mutex-guarded value with a poisoned flag.
//
// Every long-lived engine sits in one Shared handle; copies of the handle
// share the same value. When an exception leaves a critical section the
// handle is marked poisoned for the rest of the process. A poisoned handle
// can still be locked: callers check poisoned() and give up as they see fit.
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "util/result.hpp"

namespace wexly {

// What a command answers when the engine it needs is poisoned.
inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";
inline Error poisoned_lock_error() { return error(std::string(kPoisonedLock)); }

template <class T>
class Shared {
  struct Cell {
    explicit Cell(T v) : value(std::move(v)) {}
    std::mutex mutex;
    bool poisoned = false;
    T value;
  };

 public:
  explicit Shared(T value) : cell_(std::make_shared<Cell>(std::move(value))) {}

  class Guard {
   public:
    explicit Guard(Cell& cell) : cell_(&cell), lock_(cell.mutex), exceptions_(std::uncaught_exceptions()) {}
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) noexcept = default;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      // Unwinding through a holder means the value may be half-updated.
      if (cell_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) cell_->poisoned = true;
    }

    bool poisoned() const { return cell_->poisoned; }
    T& operator*() const { return cell_->value; }
    T* operator->() const { return &cell_->value; }
    void unlock() { lock_.unlock(); }

   private:
    Cell* cell_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guard lock() const { return Guard(*cell_); }

  // What `view` makes of the value, under the lock. A read leaves the value
  // whole, so a failure inside it (no memory for a copy) fails this call
  // only and does not poison the handle.
  template <class View>
  auto read(View view) const -> Result<std::invoke_result_t<View, const T&>> {
    std::lock_guard<std::mutex> hold(cell_->mutex);
    if (cell_->poisoned) return poisoned_lock_error();
    return view(std::as_const(cell_->value));
  }

  // Marks the handle poisoned, as a failed holder would have.
  void poison() const {
    std::lock_guard<std::mutex> hold(cell_->mutex);
    cell_->poisoned = true;
  }

 private:
  std::shared_ptr<Cell> cell_;
};

}  // namespace wexly
