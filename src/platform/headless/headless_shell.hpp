// The Shell without a desktop: every request is recorded as one JSON line,
// windows and the tray exist only as records, and the event loop is a queue
// that the main thread drains.
//
// Requests made on other threads are carried to the main thread and
// answered from there, as a desktop toolkit would require.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/headless/config.hpp"
#include "platform/headless/recorder.hpp"
#include "platform/page_calls.hpp"
#include "platform/shell.hpp"

namespace wexly::platform::headless {

class HeadlessShell final : public Shell {
 public:
  // The main thread is the one that constructs the shell. Pages in the
  // windows `command_windows` (the permission set's) may call commands; by
  // default none may.
  HeadlessShell(Config config, Recorder& recorder, std::vector<std::string> command_windows = {});
  ~HeadlessShell() override;

  void set_handlers(Handlers handlers) override;
  int run(std::function<void()> ready) override;
  bool on_main_thread() const override;
  void post_to_main(std::function<void()> step) override;

  std::shared_ptr<Window> find_window(std::string_view label) override;
  Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) override;

  Result<std::shared_ptr<TrayMenuItem>> create_menu_item(std::string id, std::string text) override;
  Status create_tray(std::vector<std::shared_ptr<TrayMenuItem>> items) override;
  Status register_shortcut(std::string_view accel) override;

  void emit(std::string_view event, std::string_view payload_json) override;
  Status open_url(std::string_view url) override;
  Status open_folder(std::string_view path) override;
  [[noreturn]] void exit_now(int status) override;

  // What the desktop would deliver to the program; call on the main thread.
  // A command call from the page at `origin` passes the same checks as on
  // the desktop (platform/page_calls.hpp).
  void deliver_command(const CallOrigin& origin, std::string name, std::string args_json, CommandReply reply);
  void deliver_tray_menu(std::string_view item_id);
  void deliver_tray_icon(const TrayIconEvent& event);
  void deliver_shortcut(const Shortcut& shortcut, ShortcutState state);

  // Makes run() return `status` after the steps queued before this call.
  void stop(int status);

  // Runs `request` on the main thread and waits for it (at once when already
  // there).
  void run_on_main_and_wait(const std::function<void()>& request);

  const Config& config() const { return config_; }
  // Writes one record line (failed requests carry "ok": false).
  void record(std::string line);
  // The text of a failure that WEXLY_HEADLESS_FAIL asked for.
  static std::string failure_text(std::string_view step);

 private:
  Config config_;
  Recorder& recorder_;
  std::vector<std::string> command_windows_;
  Handlers handlers_;
  std::thread::id main_thread_;

  std::mutex queue_mutex_;
  std::condition_variable queue_ready_;
  std::deque<std::function<void()>> queue_;
  std::optional<int> stop_status_;

  std::mutex windows_mutex_;
  std::vector<std::shared_ptr<Window>> windows_;
};

}  // namespace wexly::platform::headless
