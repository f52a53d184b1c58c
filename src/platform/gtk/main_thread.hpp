// Carrying work to the GTK main thread.
//
// GTK and WebKit may only be touched from the thread that runs the main loop.
// Requests from other threads are queued there in order and, for call(),
// awaited; on the main thread itself call() runs the step at once.
#pragma once

#include <functional>
#include <future>
#include <thread>
#include <type_traits>
#include <utility>

namespace wexly::platform::gtk {

class MainThread {
 public:
  // Captures the calling thread as the main thread.
  MainThread() : id_(std::this_thread::get_id()) {}

  bool is_current() const { return std::this_thread::get_id() == id_; }

  // Queues `step` to the main loop; returns at once, from any thread.
  void post(std::function<void()> step) const;

  // Runs `step` on the main thread and returns its result.
  template <class F>
  auto call(F&& step) const -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (is_current()) return step();
    std::promise<R> done;
    auto answer = done.get_future();
    post([&done, &step] {
      if constexpr (std::is_void_v<R>) {
        step();
        done.set_value();
      } else {
        done.set_value(step());
      }
    });
    return answer.get();
  }

 private:
  std::thread::id id_;
};

}  // namespace wexly::platform::gtk
