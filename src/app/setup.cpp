#include "app/setup.hpp"

#include "app/overlay.hpp"
#include "app/shell_commands.hpp"
#include "app/watcher.hpp"
#include "util/log.hpp"

namespace wexly::app {

Status run_setup(Services& services) {
  platform::Shell& shell = services.shell;
  log::info(log::kApp, "=== Wexly Rankings Widget Starting ===");

  auto toggle = WEXLY_TRY(shell.create_menu_item("toggle", "Show Widget"));
  auto quit = WEXLY_TRY(shell.create_menu_item("quit", "Quit"));
  {
    auto item = services.state.toggle_item.lock();
    *item = toggle;
  }
  WEXLY_TRY(shell.create_tray({toggle, quit}));

  if (auto registered = shell.register_shortcut("Alt+Space"); registered) {
    log::info(log::kApp, "[shortcut] registered Alt/Super+Space successfully");
  } else {
    // The widget stays usable from the tray without the shortcut.
    log::error(log::kApp, "[shortcut] failed to register Alt/Super+Space: " + registered.error());
  }

  (void)show_overlay_leniently(shell, services.state);
  start_file_watcher([&services] { refresh(services.refresh); }, services.refresh_period);
  return ok_status();
}

void handle_tray_menu(Services& services, std::string_view item_id) {
  if (item_id == "quit") {
    quit_app(services.shell);
  } else if (item_id == "toggle") {
    toggle_overlay_quietly(services.shell, services.state);
  }
}

void handle_tray_icon(Services& services, const platform::TrayIconEvent& event) {
  if (event.kind == platform::TrayIconEventKind::click && event.button == platform::MouseButton::left &&
      event.state == platform::ButtonState::up) {
    toggle_overlay_quietly(services.shell, services.state);
  }
}

void handle_shortcut(Services& services, const platform::Shortcut& shortcut, platform::ShortcutState state) {
  if (state != platform::ShortcutState::pressed || shortcut.key != "space") return;
  bool only_alt = shortcut.alt && !shortcut.super && !shortcut.ctrl && !shortcut.shift;
  bool only_super = shortcut.super && !shortcut.alt && !shortcut.ctrl && !shortcut.shift;
  if (!only_alt && !only_super) return;
  bool visible = false;
  {
    auto flag = services.state.overlay_visible.lock();
    visible = *flag;
  }
  if (visible) {
    hide_overlay_quietly(services.shell, services.state);
  } else {
    (void)show_overlay_leniently(services.shell, services.state);
  }
}

void handle_close_request(Services& services, std::string_view label) {
  // As the page's hide: a window that could not be hidden keeps its state.
  if (label == kOverlayLabel) (void)hide_overlay(services.shell, services.state);
}

void handle_another_start(Services& services) { show_overlay_quietly(services.shell, services.state); }

}  // namespace wexly::app
