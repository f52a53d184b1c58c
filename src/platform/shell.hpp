// The desktop shell as the application sees it.
//
// The application's logic never talks to GTK (or any other toolkit) itself;
// it asks a Shell by role: windows by label, the tray, the global shortcut,
// events to the pages, opening things, and running work on the main thread.
// The desktop build implements it with GTK and WebKitGTK; the headless build
// (tests and the driver) records every request instead.
//
// Window requests may come from any thread: implementations carry them to
// the main thread and answer once it has done them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace wexly::platform {

// How a window is built. Sizes are logical pixels.
struct WindowOptions {
  std::string label;
  std::string page;  // app-relative page, e.g. "overlay.html"
  std::string title;
  double width = 0;
  double height = 0;
  bool visible = false;
  bool decorations = true;
  bool shadow = true;
  bool transparent = false;
  bool always_on_top = false;
  bool resizable = true;
};

// A monitor's frame in physical pixels.
struct Monitor {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  double scale = 1.0;
};

struct PhysicalSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;

  // The monitor the window is on; nullopt when there is none.
  virtual Result<std::optional<Monitor>> current_monitor() = 0;
  virtual Result<PhysicalSize> outer_size() = 0;

  // Keeps the window above others and on every workspace, out of the taskbar.
  // From another thread the step is queued ahead of later requests and not
  // awaited; an error means it could not be queued.
  virtual Status configure() = 0;
  virtual Status move_to(std::int32_t x, std::int32_t y) = 0;  // physical pixels
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status focus() = 0;
  virtual Status eval(std::string_view script) = 0;
  virtual Status open_devtools() = 0;
};

class TrayMenuItem {
 public:
  virtual ~TrayMenuItem() = default;
  virtual const std::string& id() const = 0;
  // From another thread, waits until the main thread has changed the text.
  virtual Status set_text(std::string_view text) = 0;
};

enum class TrayIconEventKind { click, double_click, enter, move, leave };
enum class MouseButton { left, right, middle };
enum class ButtonState { down, up };

struct TrayIconEvent {
  TrayIconEventKind kind = TrayIconEventKind::click;
  MouseButton button = MouseButton::left;
  ButtonState state = ButtonState::up;
};

struct Shortcut {
  bool alt = false;
  bool super = false;
  bool ctrl = false;
  bool shift = false;
  std::string key;  // lower case, e.g. "space"
};

enum class ShortcutState { pressed, released };

// Answers a page's command call: the result's JSON text, or the error's
// plain text, which becomes the page promise's rejection value as it is.
using CommandReply = std::function<void(Result<std::string>)>;

// A page's command call; `reply` is called exactly once, from any thread.
struct CommandCall {
  std::string name;
  std::string args_json;  // one JSON object
  CommandReply reply;
};

struct Handlers {
  // Returns false, leaving the call unanswered, when it did not take the
  // call (an unknown command); the shell then rejects it as not found
  // (platform/page_calls.hpp).
  std::function<bool(CommandCall&)> command;
  std::function<void(std::string_view item_id)> tray_menu;
  std::function<void(const TrayIconEvent&)> tray_icon;
  std::function<void(const Shortcut&, ShortcutState)> shortcut;
  // The window manager asks to close the window `label` (its close button,
  // Alt+F4). The window stays; the handler decides what follows.
  std::function<void(std::string_view label)> close_request;
  // A later start of the program handed over to this one.
  std::function<void()> another_start;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Installed once before run(); the shell calls them on the main thread.
  virtual void set_handlers(Handlers handlers) = 0;

  // Runs the event loop; `ready` runs once on the main thread when it starts.
  // Returns when the loop ends by itself, with the status to end the process
  // with (the desktop loop has none of its own: 0). The program's own ends
  // (quit, a failed start) go through exit_now and never come back here.
  virtual int run(std::function<void()> ready) = 0;

  virtual bool on_main_thread() const = 0;
  // Queues `step` to the main thread; returns at once.
  virtual void post_to_main(std::function<void()> step) = 0;

  virtual std::shared_ptr<Window> find_window(std::string_view label) = 0;
  virtual Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) = 0;

  virtual Result<std::shared_ptr<TrayMenuItem>> create_menu_item(std::string id, std::string text) = 0;
  // Builds the tray menu from `items` (in order) and the tray icon with the
  // application's default icon.
  virtual Status create_tray(std::vector<std::shared_ptr<TrayMenuItem>> items) = 0;

  // `accel` as "Alt+Space".
  virtual Status register_shortcut(std::string_view accel) = 0;

  // Sends an event with a JSON payload to every page of the program. Never
  // waits for the main thread: refreshes emit while they hold an engine lock
  // that a command on the main thread may be waiting for.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;

  virtual Status open_url(std::string_view url) = 0;
  virtual Status open_folder(std::string_view path) = 0;

  // Ends the process at once with `status`, without a shut-down sequence.
  [[noreturn]] virtual void exit_now(int status) = 0;
};

}  // namespace wexly::platform
