#include "platform/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <keybinder.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <mutex>
#include <vector>

#include "platform/gtk/bridge_script.hpp"
#include "platform/gtk/held_key.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/runtime_folder.hpp"
#include "platform/gtk/single_instance.hpp"
#include "platform/gtk/spawn.hpp"
#include "platform/gtk/tray.hpp"
#include "platform/gtk/web_environment.hpp"
#include "platform/gtk/web_window.hpp"
#include "platform/page_calls.hpp"
#include "util/fail_start.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace wexly::platform::gtk {
namespace {

// A child that is still running is reaped by the main loop when it ends, so
// no zombie stays behind. g_child_watch_add may be called from any thread.
void reap_later(pid_t pid) {
  g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

// "Alt+Space" -> the keybinder accelerator "<Alt>space" and the shortcut
// the handler is told about.
Result<std::pair<std::string, Shortcut>> parse_accelerator(std::string_view accel) {
  Shortcut shortcut;
  std::string keystring;
  while (!accel.empty()) {
    std::size_t plus = accel.find('+');
    std::string part = lower(accel.substr(0, plus));
    accel = plus == std::string_view::npos ? std::string_view() : accel.substr(plus + 1);
    if (accel.empty()) {
      if (part.empty()) return error("shortcut without a key");
      shortcut.key = part;
      keystring += part;
    } else if (part == "alt" || part == "option") {
      shortcut.alt = true;
      keystring += "<Alt>";
    } else if (part == "super" || part == "cmd" || part == "command" || part == "meta") {
      shortcut.super = true;
      keystring += "<Super>";
    } else if (part == "ctrl" || part == "control") {
      shortcut.ctrl = true;
      keystring += "<Control>";
    } else if (part == "shift") {
      shortcut.shift = true;
      keystring += "<Shift>";
    } else {
      return error("unknown modifier in shortcut: " + part);
    }
  }
  if (shortcut.key.empty()) return error("shortcut without a key");
  return std::pair<std::string, Shortcut>{keystring, shortcut};
}

class GtkShell;

struct Binding {
  GtkShell* shell;
  Shortcut shortcut;
  HeldKey key;
};

class GtkShell final : public Shell {
 public:
  GtkShell(const app::AppContext& context, SingleInstance* instance)
      : context_(context), instance_(instance), web_(std::make_unique<WebEnvironment>(context_)) {}

  ~GtkShell() override {
    tray_.reset();
    std::lock_guard lock(windows_mutex_);
    windows_.clear();
  }

  void set_handlers(Handlers handlers) override { handlers_ = std::move(handlers); }

  int run(std::function<void()> ready) override {
    main_.post([this, ready = std::move(ready)] {
      if (ready) ready();
      // Only now: the set-up step has shown the widget already.
      if (instance_) {
        instance_->on_another_start([this] {
          if (handlers_.another_start) handlers_.another_start();
        });
      }
    });
    gtk_main();
    return 0;
  }

  bool on_main_thread() const override { return main_.is_current(); }
  void post_to_main(std::function<void()> step) override { main_.post(std::move(step)); }

  std::shared_ptr<Window> find_window(std::string_view label) override {
    std::lock_guard lock(windows_mutex_);
    for (const auto& window : windows_) {
      if (window->label() == label) return window;
    }
    return nullptr;
  }

  Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) override {
    return main_.call([&]() -> Result<std::shared_ptr<Window>> {
      if (find_window(options.label)) return error("a window labelled `" + options.label + "` already exists");
      WebWindow::Callbacks callbacks;
      callbacks.close_requested = [this](const std::string& label) { close_requested(label); };
      callbacks.destroyed = [this](const std::string& label) { forget_window(label); };
      std::shared_ptr<WebWindow> window = WEXLY_TRY(WebWindow::create(
          options, *web_, main_, context_.permissions.windows,
          [this](CommandCall call) { hand_over_call(handlers_.command, std::move(call)); }, std::move(callbacks)));
      std::lock_guard lock(windows_mutex_);
      windows_.push_back(window);
      return std::shared_ptr<Window>(window);
    });
  }

  Result<std::shared_ptr<TrayMenuItem>> create_menu_item(std::string id, std::string text) override {
    return std::shared_ptr<TrayMenuItem>(std::make_shared<TrayItem>(std::move(id), std::move(text), main_));
  }

  Status create_tray(std::vector<std::shared_ptr<TrayMenuItem>> items) override {
    return main_.call([&]() -> Status {
      if (tray_) return error("the tray icon exists already");
      TrayHandlers handlers;
      handlers.item = [this](const std::string& id) {
        if (handlers_.tray_menu) handlers_.tray_menu(id);
      };
      handlers.icon = [this](const TrayIconEvent& event) {
        if (handlers_.tray_icon) handlers_.tray_icon(event);
      };
      // The folder the instance claim checked, or (without a claim) one
      // checked the same way.
      std::string icon_dir = instance_ ? instance_->runtime_folder()
                                       : WEXLY_TRY(private_runtime_folder(context_.identity.identifier));
      if (icon_dir.empty()) return error("no private runtime folder for the tray icon");
      tray_ = WEXLY_TRY(Tray::create(context_.identity.identifier, context_.default_icon, icon_dir, items,
                                     std::move(handlers)));
      return ok_status();
    });
  }

  Status register_shortcut(std::string_view accel) override {
    std::pair<std::string, Shortcut> parsed = WEXLY_TRY(parse_accelerator(accel));
    return main_.call([&]() -> Status {
      if (!keybinder_supported()) return error("global shortcuts need an X11 display (keybinder is not supported here)");
      guint keyval = gdk_keyval_from_name(parsed.second.key.c_str());
      if (keyval == GDK_KEY_VoidSymbol) return error("unknown key in shortcut: " + parsed.second.key);
      auto* binding = new Binding{this, parsed.second, HeldKey(keyval)};
      const std::string& keystring = parsed.first;
      gboolean bound = keybinder_bind_full(
          keystring.c_str(),
          [](const char*, void* data) {
            auto* self = static_cast<Binding*>(data);
            // A key held down is one press, however often the server repeats it.
            if (!self->key.press(keybinder_get_current_event_time())) return;
            if (self->shell->handlers_.shortcut) self->shell->handlers_.shortcut(self->shortcut, ShortcutState::pressed);
          },
          binding, [](void* data) { delete static_cast<Binding*>(data); });
      if (!bound) {
        delete binding;
        return error("keybinder could not grab " + keystring + ": the X server refused the key grab (another program holds it)");
      }
      return ok_status();
    });
  }

  void emit(std::string_view event, std::string_view payload_json) override {
    auto script = event_script(event, payload_json);
    if (!script) return;
    main_.post([this, script = std::move(*script)] {
      std::vector<std::shared_ptr<WebWindow>> windows;
      {
        std::lock_guard lock(windows_mutex_);
        windows = windows_;
      }
      for (const auto& window : windows) window->deliver_event(script);
    });
  }

  // Called on a worker: waits for the opener's exit status.
  Status open_url(std::string_view url) override { return run_opener("xdg-open", url, kOpenerWait, reap_later); }
  Status open_folder(std::string_view path) override { return spawn_detached("xdg-open", path, reap_later); }

  [[noreturn]] void exit_now(int status) override {
    if (tray_) tray_->remove_icon_file();
    log::finish();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
  }

 private:
  // Without a handler the window is only hidden: a close request never ends
  // a page the program still uses.
  void close_requested(const std::string& label) {
    if (handlers_.close_request) {
      handlers_.close_request(label);
    } else if (auto window = find_window(label)) {
      (void)window->hide();
    }
  }

  void forget_window(const std::string& label) {
    std::shared_ptr<WebWindow> gone;  // released after the lock
    std::lock_guard lock(windows_mutex_);
    auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w->label() == label; });
    if (it == windows_.end()) return;
    gone = std::move(*it);
    windows_.erase(it);
  }

  app::AppContext context_;
  SingleInstance* instance_;
  MainThread main_;
  std::unique_ptr<WebEnvironment> web_;
  Handlers handlers_;
  std::mutex windows_mutex_;
  std::vector<std::shared_ptr<WebWindow>> windows_;
  std::unique_ptr<Tray> tray_;
};

// A caret that stays lit. Every blink makes WebKit composite frames in
// software for a while (a few percent of a core while a text field has the
// focus), and WebKit's own non-blinking mode is worse: it keeps a frame loop
// running. So the caret blinks, but with a phase of days; each key or click
// starts it lit again. Set for this program only, before any view exists.
void steady_caret() {
  constexpr int kBlinkTimeMs = 2'000'000'000;  // a full on-off cycle, about 23 days
  g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", TRUE, "gtk-cursor-blink-time", kBlinkTimeMs, nullptr);
}

constexpr std::string_view kNeedsDisplay =
    "wexly-desktop: cannot open a display: the widget needs an X11 or XWayland session, but ";

std::string environment_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A display variable's value as the user may read it in a line of text.
std::string in_quotes(const std::string& value) {
  std::string text = "\"";
  text += util::escape_controls(util::cut_text(value, 256));
  text += '"';
  return text;
}

// Why no display opened, in the user's terms: the variable that is unset, or
// the display it names that did not answer.
std::string display_failure_text() {
  std::string display = environment_text("DISPLAY");
  std::string wayland = environment_text("WAYLAND_DISPLAY");
  std::string why;
  if (display.empty() && wayland.empty()) {
    why = "neither DISPLAY nor WAYLAND_DISPLAY is set";
  } else if (display.empty()) {
    why = "DISPLAY is not set and the Wayland display " + in_quotes(wayland) + " (WAYLAND_DISPLAY) did not answer";
  } else {
    why = "the X display " + in_quotes(display) + " (DISPLAY) did not answer";
  }
  return std::string(kNeedsDisplay) + why;
}

}  // namespace

Status check_display_set() {
  if (environment_text("DISPLAY").empty() && environment_text("WAYLAND_DISPLAY").empty()) {
    return error(display_failure_text());
  }
  return ok_status();
}

std::unique_ptr<Shell> make_gtk_shell(const app::AppContext& context, SingleInstance* instance) {
  // The shortcut, the placement and the window hints need X11; under Wayland
  // that means XWayland, with Wayland itself as the last resort.
  gdk_set_allowed_backends("x11,*");
  g_set_prgname(context.identity.package_name.c_str());
  g_set_application_name(context.identity.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) util::fail_start(display_failure_text());
  keybinder_init();
  steady_caret();
  WebEnvironment::set_web_process_environment();
  // The application's default window icon, as window managers show it.
  const app::Icon& icon = context.default_icon;
  if (icon.width > 0 && icon.rgba.size() == static_cast<std::size_t>(icon.width) * icon.height * 4) {
    GdkPixbuf* pixels = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                 icon.height, icon.width * 4, nullptr, nullptr);
    GdkPixbuf* copy = gdk_pixbuf_copy(pixels);  // the window manager may keep it past the context
    gtk_window_set_default_icon(copy);
    g_object_unref(copy);
    g_object_unref(pixels);
  }
  return std::make_unique<GtkShell>(context, instance);
}

}  // namespace wexly::platform::gtk
