// A Shell for unit tests; windows and the tray do not exist.
#pragma once

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/shell.hpp"

namespace wexly::test {

// A shell that only records the events and URLs asked of it.
class RecordingShell : public wexly::platform::Shell {
 public:
  void set_handlers(wexly::platform::Handlers) override {}
  int run(std::function<void()>) override { return 0; }
  bool on_main_thread() const override { return true; }
  // Runs the step at once on the calling thread, which fits on_main_thread always answering true;
  // no queue exists, so the step finishes before post_to_main returns.
  void post_to_main(std::function<void()> step) override { step(); }
  std::shared_ptr<wexly::platform::Window> find_window(std::string_view) override { return nullptr; }
  // Always fails, so code that needs a window takes its error path.
  wexly::Result<std::shared_ptr<wexly::platform::Window>> create_window(const wexly::platform::WindowOptions&) override {
    return wexly::error("no windows here");
  }
  wexly::Result<std::shared_ptr<wexly::platform::TrayMenuItem>> create_menu_item(std::string, std::string) override {
    return wexly::error("no tray here");
  }
  wexly::Status create_tray(std::vector<std::shared_ptr<wexly::platform::TrayMenuItem>>) override {
    return wexly::error("no tray here");
  }
  wexly::Status register_shortcut(std::string_view) override { return wexly::ok_status(); }
  void emit(std::string_view event, std::string_view payload_json) override {
    std::lock_guard<std::mutex> hold(mutex_);
    events.emplace_back(std::string(event), std::string(payload_json));
  }
  // The URL is recorded before open_error is checked, so a failed open still shows up in opened.
  wexly::Status open_url(std::string_view url) override {
    std::lock_guard<std::mutex> hold(mutex_);
    opened.emplace_back(url);
    if (open_error) return wexly::error(*open_error);
    return wexly::ok_status();
  }
  wexly::Status open_folder(std::string_view) override { return wexly::ok_status(); }
  // Aborts the whole test process rather than returning, as [[noreturn]] requires.
  [[noreturn]] void exit_now(int) override { std::abort(); }

  // Each entry pairs an event name with its JSON payload, in the order emit was called.
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::string> opened;
  // When set, every open_url call fails with this text.
  std::optional<std::string> open_error;

 private:
  std::mutex mutex_;
};

}  // namespace wexly::test
